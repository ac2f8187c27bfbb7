// Reads a picture file into an 8-bit gray image, upright: JPEG, PNG, GIF, BMP, TIFF and
// WebP through Qt's image readers, HEIC and HEIF through libheif. The picture's own
// orientation (EXIF, or the HEIF transforms) is applied, transparency lies on white, and
// the longer side is at most `maxSide` pixels (a larger picture is decoded at a reduced
// size where the format allows, and scaled down smoothly). Pictures whose decoded size
// would pass the reader's memory limit are refused, not allocated.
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

// Nothing when the file is not a picture one of the readers can decode.
std::shared_ptr<GrayPage> decode(const std::filesystem::path& file, std::int64_t longestSide = maxSide);

} // namespace ImageDecoder

} // namespace vantrel
