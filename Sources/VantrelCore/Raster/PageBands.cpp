/*
 * Supplies the ready-made page drawers: one copies from a page in memory, one fills with white,
 * and one wraps another drawer and turns its output by 180 degrees. The factories at the end hide
 * these types behind PageBands, and whole() uses the virtual draw() to fill a complete page with
 * whichever drawer it is called on.
 */
#include "Raster/PageBands.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

class HeldBands final : public PageBands {
public:
    // The base class reads the size before the pointer is moved into the member, since bases are
    // initialized first.
    explicit HeldBands(std::shared_ptr<const GrayPage> page)
        : PageBands(page->width, page->height, page->rotated), page_(std::move(page)) {}

    void draw(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint8_t* out) override {
        // Copied row by row because the page's stride may be larger than the rectangle's width.
        for (std::int64_t r = 0; r < h; ++r)
            std::memcpy(out + r * w, page_->row(y + r) + x, static_cast<std::size_t>(w));
    }
    const GrayPage* held() const override { return page_.get(); }
    // Both drawers share the one page and only read it, so no pixels are copied.
    std::unique_ptr<PageBands> another() override { return std::make_unique<HeldBands>(page_); }

private:
    std::shared_ptr<const GrayPage> page_;
};

class WhiteBands final : public PageBands {
public:
    using PageBands::PageBands;

    void draw(std::int64_t, std::int64_t, std::int64_t w, std::int64_t h, std::uint8_t* out) override {
        std::memset(out, 255, static_cast<std::size_t>(w * h));
    }
    std::unique_ptr<PageBands> another() override {
        return std::make_unique<WhiteBands>(width(), height(), rotated());
    }
};

// Pixel (x, y) of the turned page is pixel (W - 1 - x, H - 1 - y) of the inner one: the same
// rectangle mirrored, drawn and then reversed in place.
class TurnedBands final : public PageBands {
public:
    explicit TurnedBands(std::unique_ptr<PageBands> inner)
        : PageBands(inner->width(), inner->height(), inner->rotated()), inner_(std::move(inner)) {}

    void draw(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint8_t* out) override {
        // On a page of 100 x 200, the 30 x 5 rectangle at (10, 20) comes from (60, 175) of the
        // inner page.
        inner_->draw(width() - x - w, height() - y - h, w, h, out);
        // Reversing the packed buffer as one run swaps the row order and the order within each row
        // together.
        std::reverse(out, out + w * h);
    }
    std::unique_ptr<PageBands> another() override {
        std::unique_ptr<PageBands> inner = inner_->another();
        // A turned page can be drawn twice at once only if its inner page can, so a null result is
        // passed on.
        return inner ? std::make_unique<TurnedBands>(std::move(inner)) : nullptr;
    }

private:
    std::unique_ptr<PageBands> inner_;
};

} // namespace

std::shared_ptr<GrayPage> PageBands::whole(GrayPageMemory& memory) {
    // The memory arrives with arbitrary pixels, so draw() has to write each one. Its stride equals
    // the width, which matches the packed rows draw() produces.
    auto page = memory.unset(width_, height_, rotated_);
    // draw() requires at least one row and one column, so an empty page skips it.
    if (width_ > 0 && height_ > 0)
        draw(0, 0, width_, height_, page->pixels.data());
    return page;
}

std::unique_ptr<PageBands> PageBands::of(std::shared_ptr<const GrayPage> page) {
    return std::make_unique<HeldBands>(std::move(page));
}

std::unique_ptr<PageBands> PageBands::white(std::int64_t width, std::int64_t height, bool rotated) {
    return std::make_unique<WhiteBands>(width, height, rotated);
}

std::unique_ptr<PageBands> PageBands::turned180(std::unique_ptr<PageBands> inner) {
    return std::make_unique<TurnedBands>(std::move(inner));
}

} // namespace vantrel
