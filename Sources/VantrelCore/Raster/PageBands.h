// One page of a page source, drawn a rectangle at a time, so that a page is printed band by
// band without ever holding all of its gray pixels.
//
// A page source makes it in the source's own turn (PageSource::bands()); from then on it
// belongs to its caller, who may use it on any one thread at a time, beside the source's
// later calls and other pages' bands, until it is dropped (also after the source closed).
#pragma once

#include "Raster/GrayPage.h"

#include <cstdint>
#include <memory>

namespace vantrel {

class PageBands {
public:
    PageBands(std::int64_t width, std::int64_t height, bool rotated)
        : width_(width), height_(height), rotated_(rotated) {}
    virtual ~PageBands() = default;
    PageBands(const PageBands&) = delete;
    PageBands& operator=(const PageBands&) = delete;

    // The page's size in pixels and whether its content was turned a quarter turn, as for
    // the GrayPage the source would render.
    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    bool rotated() const { return rotated_; }

    // Writes every pixel of columns x ... x + w - 1 of rows y ... y + h - 1 (inside the page,
    // w and h at least 1) into `out`, w bytes a row, row after row: the pixels the whole
    // page holds there. Throws what the source throws when it cannot draw.
    virtual void draw(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint8_t* out) = 0;

    // A second drawer of the same page, which draws on another thread while this one draws
    // (each of them on one thread at a time), exactly the same pixels; nothing when the page
    // cannot be drawn by two threads at once. It may outlive this one.
    virtual std::unique_ptr<PageBands> another() { return nullptr; }

    // The page itself when it is held whole (drawing it costs nothing, holding it the whole
    // page's memory); nothing when its bands are drawn as they are asked for.
    virtual const GrayPage* held() const { return nullptr; }

    // The whole page drawn at once.
    std::shared_ptr<GrayPage> whole(GrayPageMemory& memory);

    // A page held whole, drawn by copying out of it.
    static std::unique_ptr<PageBands> of(std::shared_ptr<const GrayPage> page);
    // A page of white paper.
    static std::unique_ptr<PageBands> white(std::int64_t width, std::int64_t height, bool rotated);
    // `inner` turned by 180 degrees.
    static std::unique_ptr<PageBands> turned180(std::unique_ptr<PageBands> inner);

private:
    std::int64_t width_;
    std::int64_t height_;
    bool rotated_;
};

} // namespace vantrel
