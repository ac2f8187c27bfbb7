#include "Raster/StrokeWeight.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Raster/BlueNoise.h"

namespace vantrel {

namespace {

// Sixteen pixels at a time: masks are 0xFF where a test holds, 0 where it does not.
#ifdef __SSE2__
using Lanes = __m128i;
inline Lanes load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store(std::uint8_t* p, Lanes v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline Lanes splat(std::uint8_t v) {
    return _mm_set1_epi8(static_cast<char>(v));
}
inline Lanes atMost(Lanes v, Lanes limit) {
    return _mm_cmpeq_epi8(_mm_min_epu8(v, limit), v);
}
inline Lanes atLeast(Lanes v, Lanes limit) {
    return _mm_cmpeq_epi8(_mm_max_epu8(v, limit), v);
}
inline Lanes both(Lanes a, Lanes b) {
    return _mm_and_si128(a, b);
}
inline Lanes either(Lanes a, Lanes b) {
    return _mm_or_si128(a, b);
}
inline Lanes clearedWhere(Lanes v, Lanes mask) {
    return _mm_andnot_si128(mask, v);
}
// Counts of set lanes kept lane by lane, as many as 255 masks (a set lane is -1: subtracting
// it adds one), then summed.
inline Lanes tally(Lanes counts, Lanes mask) {
    return _mm_sub_epi8(counts, mask);
}
inline int total(Lanes counts) {
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    return _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
}
#else
struct Lanes {
    std::uint8_t b[16];
};
template <class F> inline Lanes each(F f) {
    Lanes r;
    for (int i = 0; i < 16; ++i) {
        r.b[i] = f(i);
    }
    return r;
}
inline Lanes load(const std::uint8_t* p) {
    Lanes r;
    std::memcpy(r.b, p, 16);
    return r;
}
inline void store(std::uint8_t* p, Lanes v) {
    std::memcpy(p, v.b, 16);
}
inline Lanes splat(std::uint8_t v) {
    return each([&](int) { return v; });
}
inline Lanes atMost(Lanes v, Lanes l) {
    return each([&](int i) { return std::uint8_t(v.b[i] <= l.b[i] ? 0xFF : 0); });
}
inline Lanes atLeast(Lanes v, Lanes l) {
    return each([&](int i) { return std::uint8_t(v.b[i] >= l.b[i] ? 0xFF : 0); });
}
inline Lanes both(Lanes a, Lanes b) {
    return each([&](int i) { return std::uint8_t(a.b[i] & b.b[i]); });
}
inline Lanes either(Lanes a, Lanes b) {
    return each([&](int i) { return std::uint8_t(a.b[i] | b.b[i]); });
}
inline Lanes clearedWhere(Lanes v, Lanes m) {
    return each([&](int i) { return std::uint8_t(v.b[i] & ~m.b[i]); });
}
inline Lanes tally(Lanes counts, Lanes mask) {
    return each([&](int i) { return std::uint8_t(counts.b[i] + (mask.b[i] != 0)); });
}
inline int total(Lanes counts) {
    int n = 0;
    for (std::uint8_t v : counts.b) {
        n += v;
    }
    return n;
}
#endif

std::size_t paddedSize(std::int64_t w, std::int64_t pad) {
    return static_cast<std::size_t>(pad + (w + 15) / 16 * 16 + pad);
}

} // namespace

StrokeWeight::StrokeWeight(std::shared_ptr<const PagePlacer> placer, const std::uint8_t* src,
                           std::int64_t srcStride, PagePlacer::Layout layout, std::int64_t darkness)
    : StrokeWeight(
          std::move(placer), [rows = PagePlacer::PageRows{src, srcStride, 0}](std::int64_t) { return rows; },
          std::move(layout), darkness) {}

StrokeWeight::StrokeWeight(std::shared_ptr<const PagePlacer> placer, RowsFor rowsFor,
                           PagePlacer::Layout layout, std::int64_t darkness)
    : p_(std::move(placer)), rowsFor_(std::move(rowsFor)), l_(std::move(layout)),
      d_(std::clamp<std::int64_t>(darkness, -5, 5)), w_(p_->geometry().widthPx), rows_(p_->geometry().rows),
      limit_(static_cast<std::int32_t>(std::abs(d_) * 51)), paper_(p_->halftone()->whitePoint()),
      paperFrom_(
          static_cast<std::uint8_t>(std::max<std::int64_t>({ink + 1, paper_, p_->halftone()->paperFrom()}))),
      blank_(paddedSize(w_, pad), 255), out_(paddedSize(w_, 0), 255) {
    for (auto& slot : ring_) {
        slot.assign(paddedSize(w_, pad), 255);
    }
    ringRow_.fill(-1);
    for (std::int64_t i = 0; i < 16; ++i) {
        lastLanes_[static_cast<std::size_t>(i)] = i < (w_ - 1) % 16 + 1 ? 0xFF : 0;
    }
    const auto& thresholds = BlueNoise::table();
    for (std::size_t i = 0; i < chosen_.size(); ++i) {
        chosen_[i] = thresholds[i] < limit_ ? 0xFF : 0;
    }
}

StrokeWeight::Row StrokeWeight::row(std::int64_t y) {
    const Row blank{blank_.data() + pad, false, true};
    if (y < 0 || y >= rows_) {
        return blank;
    }
    const auto slot = static_cast<std::size_t>(y % ringSize);
    std::uint8_t* gray = ring_[slot].data() + pad;
    if (ringRow_[slot] != y) {
        ringRow_[slot] = y;
        // A row of a page at actual size is told from the page's own pixels, and placed only
        // when it is not all paper; a scaled one is placed first.
        const PagePlacer::PageRows rows = rowsFor_(y);
        // Ink found settles both questions: the rest of the row need not be read.
        std::optional<std::uint8_t> darkest = p_->darkest(rows, l_, y, ink);
        ringPaper_[slot] = darkest && *darkest >= paperFrom_;
        if (!ringPaper_[slot]) {
            p_->produceGray(rows, l_, y, gray);
            if (!darkest)
                darkest = PagePlacer::darkest(gray, w_, ink);
            ringPaper_[slot] = *darkest >= paperFrom_;
        }
        ringInk_[slot] = *darkest <= ink;
    }
    return ringPaper_[slot] ? blank : Row{gray, ringInk_[slot], false};
}

void StrokeWeight::produceRow(std::int64_t y, std::uint8_t* out) {
    const Row current = row(y);
    const Row up = row(y - 1);
    const Row down = row(y + 1);
    const Row upUp = row(y - 2);
    const std::uint8_t* c = current.gray;
    const std::uint8_t* u = up.gray;
    const std::uint8_t* d = down.gray;
    const std::uint8_t* uu = upUp.gray;

    // Thickening needs ink in this row or next to it; thinning needs ink in this row.
    const bool thicken = d_ > 0 && (current.ink || up.ink || down.ink);
    const bool thin = d_ < 0 && current.ink;
    if (!thicken && !thin) {
        // Nothing changes: a paper row is white, any other is halftoned as it is.
        if (current.paper)
            std::memset(out, 0xFF, static_cast<std::size_t>((w_ + 7) / 8));
        else
            p_->ditherGray(c, y, out);
        return;
    }
    const Lanes inkLimit = splat(static_cast<std::uint8_t>(ink));
    const Lanes paperLimit = splat(static_cast<std::uint8_t>(paper_));
    auto K = [&](const std::uint8_t* p) { return atMost(load(p), inkLimit); };
    auto P = [&](const std::uint8_t* p) { return atLeast(load(p), paperLimit); };
    const std::uint8_t* chosen = chosen_.data() + (y & 31) * 32;
    std::int64_t changes = 0;
    Lanes counts = splat(0);
    for (std::int64_t x = 0, blocks = 0; x < w_; x += 16) {
        Lanes change;
        if (thicken) {
            // Paper beside ink: left or right in this row, above or below.
            change = both(P(c + x), either(either(K(c + x - 1), K(c + x + 1)), either(K(u + x), K(d + x))));
        } else {
            // Ink on an edge of a stroke at least two pixels thick: the left edge of a run
            // of two, the right edge of a run of three, the top of a column of two or the
            // foot of a column of three, so that a run of two always keeps one pixel.
            const Lanes leftEdge = both(P(c + x - 1), K(c + x + 1));
            const Lanes rightEdge = both(P(c + x + 1), both(K(c + x - 1), K(c + x - 2)));
            const Lanes topEdge = both(P(u + x), K(d + x));
            const Lanes footEdge = both(P(d + x), both(K(u + x), K(uu + x)));
            change = both(K(c + x), either(either(leftEdge, rightEdge), either(topEdge, footEdge)));
        }
        change = both(change, load(chosen + (x & 31)));
        if (x + 16 > w_) { // the lanes past the row's end change nothing
            change = both(change, load(lastLanes_.data()));
        }
        const Lanes was = load(c + x);
        store(out_.data() + x, thicken ? clearedWhere(was, change) : either(was, change));
        counts = tally(counts, change);
        if (++blocks == 255) {
            changes += total(counts);
            counts = splat(0);
            blocks = 0;
        }
    }
    changed_ += changes + total(counts);
    p_->ditherGray(out_.data(), y, out);
}

} // namespace vantrel
