// Whether a rendered page runs to the edge of the sheet (full bleed).
#pragma once

#include "Raster/HugePages.h"

#include <cstdint>
#include <functional>

namespace vantrel::PageAnalysis {

// A gray pixel below this counts as ink.
inline constexpr int inkThreshold = 240;

// True when any ink lies within `edgeMm` (at least one pixel) of an edge of the page.
// A page no more than twice that edge wide or tall is too small to judge: false.
bool isFullBleed(const std::uint8_t* pixels, std::int64_t width, std::int64_t height, std::int64_t stride,
                 double edgeMm);

// Draws columns x ... x + w - 1 of rows y ... y + h - 1 of a page into `out`, w bytes a row.
using DrawRect =
    std::function<void(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint8_t* out)>;

// The same answer for a page that is drawn on demand: only its edges are drawn, in strips of
// at most `stripRows` rows, into `scratch` (grown as needed, never made smaller), and the
// drawing stops at the first ink.
bool isFullBleed(std::int64_t width, std::int64_t height, double edgeMm, const DrawRect& draw,
                 HugePages::Buffer& scratch, std::int64_t stripRows = 1024);

} // namespace vantrel::PageAnalysis
