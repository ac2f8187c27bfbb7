// Bolder or thinner strokes for a non-zero darkness, applied to the placed gray rows
// just before halftoning.
//
// With a positive darkness, paper pixels that touch ink (left, right, above or below)
// turn black; with a negative one, the outermost ink pixels of strokes at least two
// pixels thick turn white. Either happens only where the blue-noise threshold is below
// |darkness| * 51, so the change is spread evenly and grows with |darkness|. Decisions
// read the placed rows, never the changed ones, so one row does not feed the next.
// One StrokeWeight serves one page, on one thread.
#pragma once

#include "Raster/PagePlacer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vantrel {

class StrokeWeight {
public:
    // A gray value at or below this is ink.
    static constexpr int ink = 32;

    // `darkness` must be -5 ... 5 and not 0 (it is clamped into -5 ... 5; 0 changes nothing).
    StrokeWeight(std::shared_ptr<const PagePlacer> placer, const std::uint8_t* src, std::int64_t srcStride,
                 PagePlacer::Layout layout, std::int64_t darkness);
    // The source rows that device row y reads (PagePlacer::sourceRows), held while that row is
    // placed; asked for rows in the order they are produced.
    using RowsFor = std::function<PagePlacer::PageRows(std::int64_t y)>;
    // The same for a page that is not held whole: `rowsFor` gives the rows of each device row.
    StrokeWeight(std::shared_ptr<const PagePlacer> placer, RowsFor rowsFor, PagePlacer::Layout layout,
                 std::int64_t darkness);

    // Writes device row y as w / 8 halftoned bytes. Rows are best asked for in order
    // 0, 1, 2 ...; other orders give the same rows at the cost of producing some again.
    void produceRow(std::int64_t y, std::uint8_t* out);

    // Pixels changed on this page so far.
    std::int64_t changed() const { return changed_; }

private:
    static constexpr int ringSize = 5;
    // Gray rows are kept with this many paper bytes before and after them, so that the
    // neighbours of the first and last columns read as paper and rows can be read 16 bytes
    // at a time.
    static constexpr std::int64_t pad = 16;

    struct Row {
        const std::uint8_t* gray; // w bytes, paper around them
        bool ink;                 // ink anywhere in the row
        // Every pixel paper for the stroke weight and white in the halftone: the row is then
        // the blank row, which works out to the same halftoned pixels, its own and its
        // neighbours', without being placed.
        bool paper;
    };

    // The placed gray row y (the blank row outside the page).
    Row row(std::int64_t y);

    std::shared_ptr<const PagePlacer> p_;
    RowsFor rowsFor_;
    PagePlacer::Layout l_;
    std::int64_t d_;
    std::int64_t w_;
    std::int64_t rows_;
    std::int32_t limit_;
    std::int64_t paper_;
    std::array<std::vector<std::uint8_t>, ringSize> ring_;
    std::array<std::int64_t, ringSize> ringRow_;
    std::array<bool, ringSize> ringInk_{};
    std::array<bool, ringSize> ringPaper_{};
    // The lowest gray level of a paper row: not ink, paper for the thinning and thickening
    // tests, white in the halftone.
    std::uint8_t paperFrom_;
    std::vector<std::uint8_t> blank_;
    std::vector<std::uint8_t> out_;
    // Per matrix cell 0xFF where its threshold lies below `limit_`: the pixels that may change.
    std::array<std::uint8_t, 32 * 32> chosen_{};
    // 0xFF for the lanes of the row's last block of 16 that lie inside the row.
    std::array<std::uint8_t, 16> lastLanes_{};
    std::int64_t changed_ = 0;
};

} // namespace vantrel
