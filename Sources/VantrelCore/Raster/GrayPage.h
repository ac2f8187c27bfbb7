// One page rendered as an 8-bit gray sheet: 0 black, 255 white (paper).
//
// For printing, a page source renders the whole sheet at 600 dpi with pixel (0, 0)
// at the sheet's top-left corner. Pages are shared: std::shared_ptr<GrayPage>.
#pragma once

#include "Base/Bytes.h"

#include <cstdint>
#include <memory>

namespace vantrel {

class GrayPage {
public:
    // The most pixels a rendered page may have: 256 Mi, 256 MiB of gray, enough for an A2
    // sheet at 600 dpi (139 M; the widest band is 34 M). Page sources and the page encoder
    // refuse anything larger with RenderError "page too large" before allocating.
    static constexpr std::int64_t maxPixels = std::int64_t{1} << 28;

    // Throws RenderError when stride < width, a size is negative, or `pixels` holds
    // fewer than stride * height bytes.
    GrayPage(std::int64_t width, std::int64_t height, std::int64_t stride, Bytes pixels, bool rotated);

    // A blank page (every pixel 255, stride = width); RenderError "page too large"
    // beyond `maxPixels`.
    static std::shared_ptr<GrayPage> white(std::int64_t width, std::int64_t height, bool rotated);

    // Throws RenderError "page too large" unless a page of width x height pixels (not
    // rounded yet; any finite non-negative values) stays within `maxPixels`.
    static void checkSize(double width, double height);

    const std::uint8_t* row(std::int64_t y) const { return pixels.data() + y * stride; }

    const std::int64_t width;  // pixels in a row
    const std::int64_t height; // rows
    const std::int64_t stride; // bytes from one row to the next, at least `width`
    Bytes pixels;              // stride * height bytes, row after row
    const bool rotated;        // the content was turned a quarter turn to fit the sheet
};

// The pixel memory of a page source, reused from page to page. A fresh page of a large
// sheet costs more in first touches of its memory than rendering it, so a source keeps
// one of these and takes each page from it. A page reuses the memory of a page given out
// earlier once nobody holds that page any more; while every such page is held, it gets
// memory of its own. Pages are taken on one thread at a time, as the source's; they may
// be dropped on any thread, also after the memory is gone.
class GrayPageMemory {
public:
    GrayPageMemory();

    // A page of width x height (stride = width), every pixel 255; RenderError "page too
    // large" beyond GrayPage::maxPixels.
    std::shared_ptr<GrayPage> white(std::int64_t width, std::int64_t height, bool rotated);
    // The same with the pixels as they come: the caller sets every one.
    std::shared_ptr<GrayPage> unset(std::int64_t width, std::int64_t height, bool rotated);

private:
    struct Spares;

    Bytes take(std::int64_t width, std::int64_t height);
    std::shared_ptr<GrayPage> give(Bytes pixels, std::int64_t width, std::int64_t height, bool rotated);

    std::shared_ptr<Spares> spares_;
};

} // namespace vantrel
