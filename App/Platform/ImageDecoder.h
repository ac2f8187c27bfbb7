// Reads a picture file into an 8-bit gray image, upright: JPEG, PNG, GIF, BMP, TIFF and
// WebP through Qt's image readers, HEIC and HEIF through libheif. The picture's own
// orientation (EXIF, or the HEIF transforms) is applied, transparency lies on white, and
// the longer side is at most `longestSide` pixels (a larger picture is decoded at a reduced
// size where the format allows, and scaled down smoothly).
//
// Memory: a picture whose decoded size would pass the readers' memory limit
// (QImageReader::allocationLimit(), 128 MB unless the app sets another) is refused before
// anything is allocated for it. Qt's readers check their own allocations. A HEIF picture's size
// is read from the file before it is decoded, and counted as libheif decodes it here: a luma
// plane and two chroma planes of a quarter of it each (YCbCr 4:2:0, as nearly every HEIF picture
// is coded; one coded otherwise is converted to it, a picture coded as RGB is decoded into three
// full planes instead), and its alpha plane, at 1 byte a sample, 2 above 8 bits. Its gray is
// taken from the luma (from red, green and blue for a picture coded as RGB) and shrunk row by
// row as it is read: no RGB picture and no copy of the decoded planes is made here (libheif
// turns a rotated picture on a copy of its own).
//
// Safe from any thread; each call is independent.
#pragma once

#include "Raster/GrayPage.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace vantrel {

namespace ImageDecoder {

inline constexpr std::int64_t maxSide = 2800;

// The picture, or RenderError "unreadable image" for a file none of the readers can decode and
// "the picture is too large to print: W x H pixels" for one refused for its size.
std::shared_ptr<GrayPage> read(const std::filesystem::path& file, std::int64_t longestSide = maxSide);

// The same, nothing where read() throws.
std::shared_ptr<GrayPage> decode(const std::filesystem::path& file, std::int64_t longestSide = maxSide);

} // namespace ImageDecoder

} // namespace vantrel
