/*
 * Turns picture files into gray sheets by working backwards from each sheet pixel to a point in
 * the picture. The four render calls all end in bandsWithin, which checks its input, decodes the
 * file and fits the picture to the paper; PictureBands then draws any rectangle asked for. The
 * whole-page calls go through the same bands and pass the source's one page memory to them.
 */
#include "Driver/ImagePageSource.h"

#include "Platform/ImageDecoder.h"
#include "Raster/PaperFit.h"
#include "Raster/RenderError.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vantrel {

namespace {

// Bilinear sample of `picture` at (u, v) in pixel units (pixel centres at .5).
std::uint8_t sample(const GrayPage& picture, double u, double v) {
    // Sample centres lie at .5, so u = 2.25 gives x = 1.75: a quarter of column 1 and three
    // quarters of column 2. The clamp repeats the edge pixel, so in a picture 4 wide u = 4 gives x
    // = 3, and x1 stays at 3 rather than reading past the row.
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

namespace {

// The sheet with a picture drawn on it; every pixel is worked out on its own, so any part of
// the sheet is drawn exactly as in the whole.
class PictureBands final : public PageBands {
public:
    PictureBands(std::int64_t width, std::int64_t height, const Fit& fit,
                 std::shared_ptr<const GrayPage> picture)
        : PageBands(width, height, fit.rotate), fit_(fit), picture_(std::move(picture)),
          cx_(static_cast<double>(fit.x) + static_cast<double>(fit.w) / 2),
          cy_(static_cast<double>(fit.y) + static_cast<double>(fit.h) / 2) {}

    void draw(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint8_t* out) override {
        std::memset(out, 255, static_cast<std::size_t>(w * h));
        const double pw = static_cast<double>(picture_->width);
        const double ph = static_cast<double>(picture_->height);
        // The picture's box is cut to the requested rectangle: a box from 100 to 400 in a band
        // from 0 to 200 leaves columns 100 to 199. Without overlap both ends meet, the loops do
        // nothing and the band stays white.
        const std::int64_t x0 = std::clamp<std::int64_t>(fit_.x, x, x + w);
        const std::int64_t x1 = std::clamp<std::int64_t>(fit_.x + fit_.w, x, x + w);
        const std::int64_t y0 = std::clamp<std::int64_t>(fit_.y, y, y + h);
        const std::int64_t y1 = std::clamp<std::int64_t>(fit_.y + fit_.h, y, y + h);
        for (std::int64_t row = y0; row < y1; ++row) {
            // Shifted back by x so that sheet columns index it directly: with x = 50, y = 10 and w
            // = 200, row 12 and column 50 land on out[400].
            std::uint8_t* line = out + (row - y) * w - x;
            const double dy = static_cast<double>(row) + 0.5 - cy_;
            for (std::int64_t col = x0; col < x1; ++col) {
                const double dx = static_cast<double>(col) + 0.5 - cx_;
                // A clockwise quarter turn took the picture's (X, Y) to (-Y, X) on the sheet.
                const double sx = fit_.rotate ? dy : dx;
                const double sy = fit_.rotate ? -dx : dy;
                // Dividing by the scale turns sheet distance from the centre into picture pixels:
                // at scale 0.5, 10 sheet pixels right of centre is 20 picture pixels right of pw /
                // 2.
                const double u = sx / fit_.scale + pw / 2;
                const double v = sy / fit_.scale + ph / 2;
                // Box pixels that map outside the picture stay white instead of repeating its
                // edge.
                if (u >= 0 && v >= 0 && u <= pw && v <= ph)
                    line[col] = sample(*picture_, u, v);
            }
        }
    }

    // Shares the decoded picture, which is const, so a second drawer costs no second decoding.
    std::unique_ptr<PageBands> another() override {
        return std::make_unique<PictureBands>(width(), height(), fit_, picture_);
    }

private:
    Fit fit_;
    std::shared_ptr<const GrayPage> picture_;
    // Centre of the fitted box in sheet pixels: x = 100 and w = 301 give 250.5, the middle of
    // column 250.
    double cx_;
    double cy_;
};

} // namespace

std::unique_ptr<PageBands> ImagePageSource::bands(std::int64_t index, double dpi) {
    return bandsWithin(index, dpi, {});
}

std::shared_ptr<GrayPage> ImagePageSource::renderGray(std::int64_t index, double dpi) {
    return bandsWithin(index, dpi, {})->whole(memory_);
}

std::shared_ptr<GrayPage> ImagePageSource::renderGrayWithin(std::int64_t index, double dpi,
                                                            const PrintableArea& printable) {
    return bandsWithin(index, dpi, printable)->whole(memory_);
}

std::unique_ptr<PageBands> ImagePageSource::bandsWithin(std::int64_t index, double dpi,
                                                        const PrintableArea& printable) {
    // Indexes count from 0 but the message counts from 1: index 4 of four files reports "no page
    // 5".
    if (index < 0 || index >= pageCount())
        throw RenderError("no page " + std::to_string(index + 1));
    // The finite test is needed as well, since NaN would pass dpi <= 0.
    if (!std::isfinite(dpi) || dpi <= 0)
        throw RenderError("page too large");
    const std::int64_t width = Papers::widthPx(paper_, dpi);
    const std::int64_t height = Papers::heightPx(paper_, dpi);
    // The sheet size is checked before the file is read, so a refused size costs no decoding.
    GrayPage::checkSize(static_cast<double>(width), static_cast<double>(height));
    std::shared_ptr<const GrayPage> picture = ImageDecoder::read(files_[static_cast<std::size_t>(index)]);
    // The fit has to be worked out before the picture is moved away on the next line.
    const Fit fit = PaperFit::photo(picture->width, picture->height, paper_, dpi, turn_, printable);
    return std::make_unique<PictureBands>(width, height, fit, std::move(picture));
}

} // namespace vantrel
