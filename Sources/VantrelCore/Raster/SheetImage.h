// A small gray picture of one printed sheet, as the print-a-file window previews it.
#pragma once

#include "Base/Bytes.h"

#include <cstdint>

namespace vantrel {

struct SheetImage {
    std::int64_t width = 0; // pixels
    std::int64_t height = 0;
    Bytes pixels;            // width * height, row after row: 255 paper, 0 a cell fully covered by dots
    double sheetWidthMm = 0; // the sheet the picture shows
    double sheetHeightMm = 0;
    bool turned = false;    // the page's content was turned a quarter turn onto the sheet
    bool fullBleed = false; // the page's ink reaches the sheet's edges

    std::uint8_t at(std::int64_t x, std::int64_t y) const {
        return pixels[static_cast<std::size_t>(y * width + x)];
    }

    // A copy at most `maxHeight` (at least 1) pixels high: each pixel the mean of an f x f cell,
    // f = ceil(height / maxHeight), rounded half up. Unchanged when f is below 2.
    SheetImage shrink(std::int64_t maxHeight) const;

    friend bool operator==(const SheetImage&, const SheetImage&) = default;
};

// Shrink factor for `size` pixels to fit within `maxSize` (at least 1): ceil(size / maxSize), at least 1.
std::int64_t shrinkFactor(std::int64_t size, std::int64_t maxSize);

} // namespace vantrel
