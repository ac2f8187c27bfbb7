#include "Raster/StrokeWeight.h"

#include "Raster/BlueNoise.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vantrel {

StrokeWeight::StrokeWeight(std::shared_ptr<const PagePlacer> placer, const std::uint8_t* src,
                           std::int64_t srcStride, PagePlacer::Layout layout, std::int64_t darkness)
    : p_(std::move(placer)), src_(src), srcStride_(srcStride), l_(layout),
      d_(std::clamp<std::int64_t>(darkness, -5, 5)), w_(p_->geometry().widthPx), rows_(p_->geometry().rows),
      limit_(static_cast<std::int32_t>(std::abs(d_) * 51)), paper_(p_->halftone()->whitePoint()),
      blank_(static_cast<std::size_t>(w_), 255), out_(static_cast<std::size_t>(w_)) {
    for (auto& slot : ring_) {
        slot.assign(static_cast<std::size_t>(w_), 0);
    }
    ringRow_.fill(-1);
}

const std::uint8_t* StrokeWeight::row(std::int64_t y, bool& hasInk) {
    if (y < 0 || y >= rows_) {
        hasInk = false;
        return blank_.data();
    }
    const auto slot = static_cast<std::size_t>(y % ringSize);
    if (ringRow_[slot] != y) {
        std::uint8_t* gray = ring_[slot].data();
        p_->produceGray(src_, srcStride_, l_, y, gray);
        ringRow_[slot] = y;
        ringInk_[slot] = std::any_of(gray, gray + w_, [](std::uint8_t v) { return v <= ink; });
    }
    hasInk = ringInk_[slot];
    return ring_[slot].data();
}

void StrokeWeight::produceRow(std::int64_t y, std::uint8_t* out) {
    bool inkC = false;
    bool inkU = false;
    bool inkD = false;
    bool inkUU = false;
    const std::uint8_t* c = row(y, inkC);
    const std::uint8_t* u = row(y - 1, inkU);
    const std::uint8_t* d = row(y + 1, inkD);
    const std::uint8_t* uu = row(y - 2, inkUU);
    std::memcpy(out_.data(), c, static_cast<std::size_t>(w_));

    const std::int32_t* t = BlueNoise::table().data() + (y & 31) * 32;
    const std::int64_t paper = paper_;
    auto isInk = [](std::uint8_t v) { return v <= ink; };
    auto isPaper = [paper](std::uint8_t v) { return v >= paper; };
    std::int64_t changes = 0;

    if (d_ > 0 && (inkC || inkU || inkD)) {
        for (std::int64_t x = 0; x < w_; ++x) {
            if (!isPaper(c[x]) || t[x & 31] >= limit_) {
                continue;
            }
            if ((x > 0 && isInk(c[x - 1])) || (x + 1 < w_ && isInk(c[x + 1])) || isInk(u[x]) || isInk(d[x])) {
                out_[x] = 0;
                ++changes;
            }
        }
    } else if (d_ < 0 && inkC) {
        for (std::int64_t x = 0; x < w_; ++x) {
            if (!isInk(c[x]) || t[x & 31] >= limit_) {
                continue;
            }
            const std::uint8_t left = x > 0 ? c[x - 1] : 255;
            const std::uint8_t leftLeft = x > 1 ? c[x - 2] : 255;
            const std::uint8_t right = x + 1 < w_ ? c[x + 1] : 255;
            const bool edge =
                (isPaper(left) && isInk(right)) || (isPaper(right) && isInk(left) && isInk(leftLeft)) ||
                (isPaper(u[x]) && isInk(d[x])) || (isPaper(d[x]) && isInk(u[x]) && isInk(uu[x]));
            if (edge) {
                out_[x] = 255;
                ++changes;
            }
        }
    }
    changed_ += changes;
    p_->ditherGray(out_.data(), y, out);
}

} // namespace vantrel
