/*
 * Turns gray pixels into packed black and white bits with one comparison a pixel. The constructor
 * does all the costly work once: it builds a tone table from the three settings, then folds that
 * table and the blue-noise thresholds into one cut level per matrix cell. Drawing a row only reads
 * those cuts, so const calls can share one object between threads. The span overload checks its
 * bounds and sizes the output, then hands over to the pointer overload, which checks nothing.
 */
#include "Raster/Halftone.h"

#include "Raster/BlueNoise.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vantrel {

// The white point is clamped first because the black point's upper limit is taken from it; the
// members are declared in that order. The black point therefore ends at least one below the white
// point, and the division in the ramp never meets zero.
Halftone::Halftone(std::int64_t whitePoint, std::int64_t blackPoint, std::int64_t darkness)
    : whitePoint_(std::clamp<std::int64_t>(whitePoint, 1, 255)),
      blackPoint_(std::clamp<std::int64_t>(blackPoint, 0, whitePoint_ - 1)),
      darkness_(std::clamp<std::int64_t>(darkness, -5, 5)) {
    // A straight ramp between the two points: with white point 210 and black point 40, level 100
    // becomes 60 * 255 / 170 = 90.
    for (std::int64_t i = 0; i < 256; ++i) {
        if (i >= whitePoint_) {
            tone_[i] = 255;
        } else if (i > blackPoint_) {
            tone_[i] =
                static_cast<std::int32_t>(std::nearbyint(static_cast<double>(i - blackPoint_) * 255.0 /
                                                         static_cast<double>(whitePoint_ - blackPoint_)));
        } else {
            tone_[i] = 0;
        }
    }
    if (darkness_ != 0) {
        // Each darkness step multiplies the exponent by the same factor. Darkness 5 gives 2^0.8,
        // about 1.74, which takes tone 128 down to 77; 0 and 255 stay where they are.
        const double gamma = std::exp2(static_cast<double>(darkness_) * darknessStep);
        for (auto& t : tone_) {
            t = static_cast<std::int32_t>(std::nearbyint(std::pow(t / 255.0, gamma) * 255));
        }
    }
    // tone[0] is 0 and tone[255] is 255, and thresholds run from 0 to 254: every cut lies in
    // 0 ... 254.
    const auto& thresholds = BlueNoise::table();
    // Climbs while the next level is still black in this cell. With an unchanged tone table and a
    // threshold of 100 the cut is 100: gray 100 prints black, 101 white.
    for (std::size_t i = 0; i < cut_.size(); ++i) {
        int level = 0;
        while (level < 255 && tone_[static_cast<std::size_t>(level) + 1] <= thresholds[i]) {
            ++level;
        }
        cut_[i] = static_cast<std::uint8_t>(level);
    }
    paperFrom_ = static_cast<std::uint8_t>(*std::max_element(cut_.begin(), cut_.end()) + 1);
}

std::vector<int> Halftone::toneCurve() const {
    return {tone_.begin(), tone_.end()};
}

namespace {

// Each byte with its bits in the opposite order.
constexpr std::array<std::uint8_t, 256> reversedBits = [] {
    // For example 0x06 becomes 0x60.
    std::array<std::uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        int r = 0;
        for (int bit = 0; bit < 8; ++bit) {
            r |= ((v >> bit) & 1) << (7 - bit);
        }
        table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(r);
    }
    return table;
}();

} // namespace

void Halftone::ditherRow(const std::uint8_t* gray, std::int64_t count, std::int64_t y,
                         std::uint8_t* out) const {
    // The matrix repeats every 32 rows, so row 33 uses matrix row 1.
    const std::uint8_t* cut = cut_.data() + (y & 31) * 32;
    std::int64_t x = 0;
#ifdef __SSE2__
    // 32 pixels, one matrix row, four output bytes a step. A pixel is black where
    // max(gray, cut) == cut, that is gray <= cut; movemask gives the first pixel in bit 0,
    // the printer wants it in bit 7 of its byte.
    const __m128i cutLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cut));
    const __m128i cutHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cut + 16));
    // Each step starts at a multiple of 32, so matrix column 0 lines up with the first pixel and
    // the two cut vectors serve the whole row.
    for (; x + 32 <= count; x += 32) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + x));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + x + 16));
        const auto blackLow =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(low, cutLow), cutLow)));
        const auto blackHigh =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(high, cutHigh), cutHigh)));
        const unsigned white = ~(blackLow | blackHigh << 16);
        std::uint8_t* o = out + x / 8;
        o[0] = reversedBits[white & 0xFF];
        o[1] = reversedBits[(white >> 8) & 0xFF];
        o[2] = reversedBits[(white >> 16) & 0xFF];
        o[3] = reversedBits[white >> 24];
    }
#endif
    // Takes the pixels left over, or the whole row without SSE2. x is a multiple of 8 here, so
    // output starts on a fresh byte; three black pixels alone give 0x1F.
    for (; x < count; x += 8) {
        unsigned bits = 0xFF; // pad bits past the last pixel stay white
        const std::int64_t n = std::min<std::int64_t>(8, count - x);
        for (std::int64_t k = 0; k < n; ++k) {
            if (gray[x + k] <= cut[(x + k) & 31]) {
                bits &= ~(0x80u >> k);
            }
        }
        out[x / 8] = static_cast<std::uint8_t>(bits);
    }
}

void Halftone::ditherRow(std::span<const std::uint8_t> gray, std::int64_t start, std::int64_t count,
                         std::int64_t y, Bytes& out) const {
    // The start is checked before it is subtracted, so the unsigned difference cannot wrap: 100
    // pixels from start 90 allow a count of 10, not 11.
    if (start < 0 || count < 1 || static_cast<std::uint64_t>(start) > gray.size() ||
        static_cast<std::uint64_t>(count) > gray.size() - static_cast<std::uint64_t>(start)) {
        throw std::out_of_range("ditherRow: pixels outside the gray row");
    }
    const auto bytes = static_cast<std::size_t>((count + 7) / 8);
    // A longer buffer keeps its size and its old bytes after the row, so out.size() is not the
    // row's length.
    if (out.size() < bytes) {
        out.resize(bytes);
    }
    // The matrix is laid from gray[start], not from gray[0].
    ditherRow(gray.data() + start, count, y, out.data());
}

} // namespace vantrel
