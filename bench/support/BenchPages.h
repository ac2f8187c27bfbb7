// The synthetic A4 pages (600 dpi) that the benchmarks share.
#pragma once

#include "Base/Bytes.h"
#include "Raster/GrayPage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

namespace vantrel::bench {

inline constexpr std::int64_t sheetW = 4961; // A4 at 600 dpi
inline constexpr std::int64_t sheetH = 7016;

// Lines of glyph-like strokes on white, like a page of 11 pt text.
inline std::shared_ptr<GrayPage> textPage() {
    Bytes px(static_cast<std::size_t>(sheetW * sheetH), 255);
    std::mt19937 random(1);
    for (std::int64_t line = 400; line + 70 < sheetH - 400; line += 100) {
        std::int64_t x = 350;
        while (x < sheetW - 400) {
            const std::int64_t word = 3 + random() % 8;
            for (std::int64_t g = 0; g < word && x < sheetW - 400; ++g, x += 34) {
                const std::int64_t top = line + (random() % 4 == 0 ? 0 : 18);
                const std::int64_t stem = 5 + random() % 3;
                for (std::int64_t y = top; y < line + 62; ++y) { // stem
                    std::memset(px.data() + y * sheetW + x, 0, static_cast<std::size_t>(stem));
                }
                for (std::int64_t y = line + 30; y < line + 35; ++y) { // bar with anti-aliased ends
                    std::uint8_t* row = px.data() + y * sheetW + x;
                    std::memset(row, 0, 24);
                    row[24] = 128;
                }
            }
            x += 30;
        }
    }
    return std::make_shared<GrayPage>(sheetW, sheetH, sheetW, std::move(px), false);
}

// Smooth shades with fine texture over the whole sheet, like a photograph.
inline std::shared_ptr<GrayPage> photoPage() {
    Bytes px(static_cast<std::size_t>(sheetW * sheetH));
    std::mt19937 random(2);
    for (std::int64_t y = 0; y < sheetH; ++y) {
        for (std::int64_t x = 0; x < sheetW; ++x) {
            const double v =
                128 + 90 * std::sin(x / 700.0) * std::cos(y / 900.0) + 20 * std::sin((x + y) / 60.0);
            px[static_cast<std::size_t>(y * sheetW + x)] =
                static_cast<std::uint8_t>(std::clamp(v + static_cast<double>(random() % 17) - 8, 0.0, 255.0));
        }
    }
    return std::make_shared<GrayPage>(sheetW, sheetH, sheetW, std::move(px), false);
}

} // namespace vantrel::bench
