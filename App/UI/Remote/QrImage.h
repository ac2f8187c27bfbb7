// QR code pictures of a text, and the texts of the QR codes in a picture file. Makes with
// libqrencode: the text's UTF-8 bytes as one 8-bit segment, error correction level M, each module
// 8 × 8 pixels and a quiet zone of 4 modules on every side (so the picture is 8 × (modules + 8)
// pixels square, black on white). Reads with zbar, QR codes only, in zbar's order: the picture is
// decoded upright (its EXIF orientation applied), at most `ImageDecoder::maxSide` pixels on its
// longer side, and turned to 8-bit gray; a code whose bytes are not UTF-8 is skipped. Neither
// throws nor logs: a text that cannot be made gives a null picture, a file that is not a picture
// (or is cut short, or announces a size beyond the cap it cannot be decoded smaller to) gives an
// empty list. Any thread.
#pragma once

#include <QImage>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::QrImage {

inline constexpr int moduleSize = 8;
inline constexpr int quietModules = 4;
// A picture whose announced size passes this many pixels is read only when its reader can
// decode it smaller.
inline constexpr long long maxAnnouncedPixels = 100'000'000;

QImage make(const std::string& text);
std::vector<std::string> read(const std::filesystem::path& file);
// The same for a picture already in memory.
std::vector<std::string> read(const QImage& image);

} // namespace vantrel::QrImage
