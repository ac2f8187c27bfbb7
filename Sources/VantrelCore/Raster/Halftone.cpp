#include "Raster/Halftone.h"

#include "Raster/BlueNoise.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vantrel {

Halftone::Halftone(std::int64_t whitePoint, std::int64_t blackPoint, std::int64_t darkness)
    : whitePoint_(std::clamp<std::int64_t>(whitePoint, 1, 255)),
      blackPoint_(std::clamp<std::int64_t>(blackPoint, 0, whitePoint_ - 1)),
      darkness_(std::clamp<std::int64_t>(darkness, -5, 5)) {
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
        const double gamma = std::exp2(static_cast<double>(darkness_) * darknessStep);
        for (auto& t : tone_) {
            t = static_cast<std::int32_t>(std::nearbyint(std::pow(t / 255.0, gamma) * 255));
        }
    }
}

std::vector<int> Halftone::toneCurve() const {
    return {tone_.begin(), tone_.end()};
}

void Halftone::ditherRow(const std::uint8_t* gray, std::int64_t count, std::int64_t y,
                         std::uint8_t* out) const {
    const std::int32_t* thresholds = BlueNoise::table().data() + (y & 31) * 32;
    const std::int32_t* tone = tone_.data();
    static constexpr std::uint8_t paper[8] = {255, 255, 255, 255, 255, 255, 255, 255};

    const std::int64_t whole = count / 8;
    for (std::int64_t b = 0; b < whole; ++b) {
        const std::uint8_t* g = gray + b * 8;
        // Level 255 maps to 255, above every threshold: eight paper pixels stay white.
        if (std::memcmp(g, paper, 8) == 0) {
            out[b] = 0xFF;
            continue;
        }
        const std::int32_t* t = thresholds + ((b * 8) & 31);
        out[b] = static_cast<std::uint8_t>((t[0] < tone[g[0]]) << 7 | (t[1] < tone[g[1]]) << 6 |
                                           (t[2] < tone[g[2]]) << 5 | (t[3] < tone[g[3]]) << 4 |
                                           (t[4] < tone[g[4]]) << 3 | (t[5] < tone[g[5]]) << 2 |
                                           (t[6] < tone[g[6]]) << 1 | (t[7] < tone[g[7]]));
    }
    if (const std::int64_t rest = count - whole * 8; rest > 0) {
        unsigned bits = 0xFF; // pad bits are white
        for (std::int64_t k = 0; k < rest; ++k) {
            const std::int64_t x = whole * 8 + k;
            if (!(thresholds[x & 31] < tone[gray[x]])) {
                bits &= ~(0x80u >> k);
            }
        }
        out[whole] = static_cast<std::uint8_t>(bits);
    }
}

void Halftone::ditherRow(std::span<const std::uint8_t> gray, std::int64_t start, std::int64_t count,
                         std::int64_t y, Bytes& out) const {
    if (start < 0 || count < 1 || static_cast<std::uint64_t>(start) > gray.size() ||
        static_cast<std::uint64_t>(count) > gray.size() - static_cast<std::uint64_t>(start)) {
        throw std::out_of_range("ditherRow: pixels outside the gray row");
    }
    const auto bytes = static_cast<std::size_t>((count + 7) / 8);
    if (out.size() < bytes) {
        out.resize(bytes);
    }
    ditherRow(gray.data() + start, count, y, out.data());
}

} // namespace vantrel
