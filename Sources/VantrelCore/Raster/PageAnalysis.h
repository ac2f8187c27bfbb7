// Whether a rendered page runs to the edge of the sheet (full bleed).
#pragma once

#include <cstdint>

namespace vantrel::PageAnalysis {

// A gray pixel below this counts as ink.
inline constexpr int inkThreshold = 240;

// True when any ink lies within `edgeMm` (at least one pixel) of an edge of the page.
// A page no more than twice that edge wide or tall is too small to judge: false.
bool isFullBleed(const std::uint8_t* pixels, std::int64_t width, std::int64_t height, std::int64_t stride,
                 double edgeMm);

} // namespace vantrel::PageAnalysis
