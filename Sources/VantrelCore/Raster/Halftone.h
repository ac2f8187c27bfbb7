// Turns 8-bit gray rows into 1-bit rows for the printer.
//
// Every gray level first goes through a tone table made from the white point, the
// black point and the darkness; the mapped level is then compared with the blue-noise
// threshold matrix, tiled from the top-left pixel of the band. Output bits: 1 white,
// 0 black, the leftmost pixel in the most significant bit, a partial last byte padded
// with white. One Halftone per job, shared read-only: std::shared_ptr<const Halftone>.
#pragma once

#include "Base/Bytes.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrel {

class Halftone {
public:
    // Exponent per darkness step of the tone curve.
    static constexpr double darknessStep = 0.16;

    // whitePoint: gray level from which a pixel is paper (1 ... 255); blackPoint: level up
    // to which a pixel is solid black (0 ... whitePoint - 1); darkness -5 ... 5, positive
    // darker. Values outside those ranges are clamped into them.
    Halftone(std::int64_t whitePoint, std::int64_t blackPoint, std::int64_t darkness);

    static bool validDarkness(std::int64_t darkness) { return darkness >= -5 && darkness <= 5; }

    std::int64_t whitePoint() const { return whitePoint_; }
    std::int64_t blackPoint() const { return blackPoint_; }
    std::int64_t darkness() const { return darkness_; }

    // The output level (0 black ... 255 white) of each input level.
    std::vector<int> toneCurve() const;
    // The lowest gray level that comes out white in every cell of the matrix: a row of pixels
    // all at or above it halftones to all 0xFF bytes.
    std::uint8_t paperFrom() const { return paperFrom_; }

    // Halftones `count` (at least 1) gray pixels of device row y into (count + 7) / 8 bytes.
    void ditherRow(const std::uint8_t* gray, std::int64_t count, std::int64_t y, std::uint8_t* out) const;
    // The same for gray[start ... start + count), written from the start of `out`, which
    // grows when it is shorter. Throws std::out_of_range when the pixels lie outside `gray`.
    void ditherRow(std::span<const std::uint8_t> gray, std::int64_t start, std::int64_t count, std::int64_t y,
                   Bytes& out) const;

private:
    std::int64_t whitePoint_;
    std::int64_t blackPoint_;
    std::int64_t darkness_;
    std::array<std::int32_t, 256> tone_{};
    // Per matrix cell, the highest gray level whose tone is at or below the cell's threshold.
    // The tone curve never falls, so "threshold < tone[gray]" is exactly "gray > cut": rows
    // are halftoned with one comparison a pixel, sixteen at a time where the CPU allows.
    std::array<std::uint8_t, 32 * 32> cut_{};
    std::uint8_t paperFrom_ = 255;
};

} // namespace vantrel
