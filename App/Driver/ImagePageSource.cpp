#include "Driver/ImagePageSource.h"

#include "Platform/ImageDecoder.h"
#include "Raster/PaperFit.h"
#include "Raster/RenderError.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

// Bilinear sample of `picture` at (u, v) in pixel units (pixel centres at .5).
std::uint8_t sample(const GrayPage& picture, double u, double v) {
    const double x = std::clamp(u - 0.5, 0.0, static_cast<double>(picture.width - 1));
    const double y = std::clamp(v - 0.5, 0.0, static_cast<double>(picture.height - 1));
    const auto x0 = static_cast<std::int64_t>(x);
    const auto y0 = static_cast<std::int64_t>(y);
    const std::int64_t x1 = std::min(x0 + 1, picture.width - 1);
    const std::int64_t y1 = std::min(y0 + 1, picture.height - 1);
    const double fx = x - static_cast<double>(x0);
    const double fy = y - static_cast<double>(y0);
    const std::uint8_t* r0 = picture.row(y0);
    const std::uint8_t* r1 = picture.row(y1);
    const double top = r0[x0] + (r0[x1] - r0[x0]) * fx;
    const double bottom = r1[x0] + (r1[x1] - r1[x0]) * fx;
    return static_cast<std::uint8_t>(std::lround(top + (bottom - top) * fy));
}

} // namespace

PageSizePt ImagePageSource::pageSizePt(std::int64_t) {
    return {Papers::widthPt(paper_), Papers::heightPt(paper_)};
}

std::shared_ptr<GrayPage> ImagePageSource::renderGray(std::int64_t index, double dpi) {
    if (index < 0 || index >= pageCount())
        throw RenderError("no page " + std::to_string(index + 1));
    if (!std::isfinite(dpi) || dpi <= 0)
        throw RenderError("page too large");
    const std::int64_t width = Papers::widthPx(paper_, dpi);
    const std::int64_t height = Papers::heightPx(paper_, dpi);
    GrayPage::checkSize(static_cast<double>(width), static_cast<double>(height));
    const auto picture = ImageDecoder::decode(files_[static_cast<std::size_t>(index)]);
    if (!picture)
        throw RenderError("unreadable image");
    const Fit fit = PaperFit::photo(picture->width, picture->height, paper_, dpi, turn_);
    auto page = memory_.white(width, height, fit.rotate);
    const double cx = static_cast<double>(fit.x) + static_cast<double>(fit.w) / 2;
    const double cy = static_cast<double>(fit.y) + static_cast<double>(fit.h) / 2;
    const double pw = static_cast<double>(picture->width);
    const double ph = static_cast<double>(picture->height);
    const std::int64_t x0 = std::clamp<std::int64_t>(fit.x, 0, width);
    const std::int64_t x1 = std::clamp<std::int64_t>(fit.x + fit.w, 0, width);
    const std::int64_t y0 = std::clamp<std::int64_t>(fit.y, 0, height);
    const std::int64_t y1 = std::clamp<std::int64_t>(fit.y + fit.h, 0, height);
    for (std::int64_t y = y0; y < y1; ++y) {
        std::uint8_t* row = page->pixels.data() + y * width;
        const double dy = static_cast<double>(y) + 0.5 - cy;
        for (std::int64_t x = x0; x < x1; ++x) {
            const double dx = static_cast<double>(x) + 0.5 - cx;
            // A clockwise quarter turn took the picture's (X, Y) to (-Y, X) on the sheet.
            const double sx = fit.rotate ? dy : dx;
            const double sy = fit.rotate ? -dx : dy;
            const double u = sx / fit.scale + pw / 2;
            const double v = sy / fit.scale + ph / 2;
            if (u >= 0 && v >= 0 && u <= pw && v <= ph)
                row[x] = sample(*picture, u, v);
        }
    }
    return page;
}

} // namespace vantrel
