// The halftone's 32 x 32 threshold matrix, a blue-noise order of its cells.
//
// `ranks()` orders the 1024 cells from 0 to 1023 so that cells of near ranks lie far
// apart, also across the edges where the tiles meet; `table()` holds the thresholds
// floor(rank * 255 / 1024), 0 ... 254, row after row (element row * 32 + column).
// The ranking comes from Tools/bluenoise; both arrays are built once, on first use.
#pragma once

#include <array>
#include <cstdint>

namespace vantrel::BlueNoise {

inline constexpr int n = 32;

const std::array<std::int32_t, n * n>& table();
const std::array<std::int32_t, n * n>& ranks();

} // namespace vantrel::BlueNoise
