// HEIC pictures for the picture tests, written by libheif's own encoder (x265), and the two
// ways a test changes what such a file says about itself: the size its item announces (the
// 'ispe' property a reader sees before it decodes anything) and its colour profile ('nclx').
// x265 keeps allocations until the process ends: a program that includes this says so to
// LeakSanitizer (PageSourceIntegrationTests.cpp does for the driver's integration tests).
#pragma once

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <libheif/heif.h>
#include <memory>
#include <string>

namespace vantrel::test {

struct HeicOptions {
    bool lossless = false;
    const char* chroma = "420";                             // x265's chroma: "420", "422" or "444"
    int bits = 8;                                           // 8, or 10 for a deep picture
    heif_orientation orientation = heif_orientation_normal; // written as irot/imir
};

// `picture` (its alpha too, when it has one) as a HEIC file of one item; false when libheif fails.
inline bool writeHeic(const std::filesystem::path& file, const QImage& picture,
                      const HeicOptions& options = {}) {
    const bool alpha = picture.hasAlphaChannel();
    const QImage source = picture.convertToFormat(alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64);
    const int w = source.width(), h = source.height();
    const heif_chroma layout =
        options.bits > 8 ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                         : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* raw = nullptr;
    if (heif_image_create(w, h, heif_colorspace_RGB, layout, &raw).code != heif_error_Ok)
        return false;
    const std::unique_ptr<heif_image, decltype(&heif_image_release)> image(raw, &heif_image_release);
    if (heif_image_add_plane(image.get(), heif_channel_interleaved, w, h, options.bits).code != heif_error_Ok)
        return false;
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < h; ++y) {
        const auto* from = reinterpret_cast<const std::uint16_t*>(source.constScanLine(y));
        std::uint8_t* to = plane + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                const std::uint16_t v = from[4 * x + c];
                if (options.bits > 8) {
                    const auto deep =
                        static_cast<std::uint16_t>((v * ((1 << options.bits) - 1) + 32767) / 65535);
                    std::memcpy(to + 2 * (channels * x + c), &deep, 2);
                } else {
                    to[channels * x + c] = static_cast<std::uint8_t>((v + 128) / 257);
                }
            }
        }
    }
    const std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                              &heif_context_free);
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code !=
        heif_error_Ok)
        return false;
    const std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(rawEncoder,
                                                                                 &heif_encoder_release);
    if (options.lossless)
        heif_encoder_set_lossless(encoder.get(), 1);
    else
        heif_encoder_set_lossy_quality(encoder.get(), 95);
    heif_encoder_set_parameter_string(encoder.get(), "chroma", options.chroma);
    const std::unique_ptr<heif_encoding_options, decltype(&heif_encoding_options_free)> encoding(
        heif_encoding_options_alloc(), &heif_encoding_options_free);
    encoding->macOS_compatibility_workaround = 0; // one item, not a grid around it
    encoding->macOS_compatibility_workaround_no_nclx_profile = 0;
    encoding->image_orientation = options.orientation;
    return heif_context_encode_image(context.get(), image.get(), encoder.get(), encoding.get(), nullptr)
                   .code == heif_error_Ok &&
           heif_context_write_to_file(context.get(), file.c_str()).code == heif_error_Ok;
}

inline std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

inline void putBig(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * (size - 1 - i)));
}

// The file's one 'ispe' property made to announce width x height.
inline void announceSize(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height) {
    std::string bytes = fileBytes(file);
    const auto at = bytes.find("ispe");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find("ispe", at + 1), std::string::npos) << "one item";
    putBig(bytes, at + 8, width, 4); // after the box type, its version and flags
    putBig(bytes, at + 12, height, 4);
    writeBytes(file, bytes);
}

// The file's colour profile made to say `matrix` (0: the planes hold green, blue and red) and
// whether the samples span the full range.
inline void sayColours(const std::filesystem::path& file, std::uint16_t matrix, bool fullRange) {
    std::string bytes = fileBytes(file);
    const auto at = bytes.find("colrnclx");
    ASSERT_NE(at, std::string::npos);
    // After "colr" "nclx": colour primaries, transfer characteristics, matrix (16 bits each),
    // then the full-range flag in the top bit.
    putBig(bytes, at + 12, matrix, 2);
    bytes[at + 14] = static_cast<char>(fullRange ? 0x80 : 0x00);
    writeBytes(file, bytes);
}

} // namespace vantrel::test
