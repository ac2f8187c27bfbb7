/*
 * Turns a page index and a resolution into a raster size and a matrix, and has MuPDF draw the page
 * through that matrix. plan() decides the placement and refuses a page that cannot be drawn;
 * renderGray() and bands() both start from it, so a page has the same size and position whether it
 * is drawn whole or band by band. pageSizePt() works in points without planning a raster, and
 * falls back to a paper size where plan() would throw. Paper and turn are fixed at construction,
 * while the open document and the page memory are shared by the calls.
 */
#include "Driver/PdfPageSource.h"

#include "Base/Rounding.h"
#include "Raster/PaperFit.h"
#include "Raster/RenderError.h"
#include "Raster/TurnPlan.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel {

namespace {

constexpr double a4WidthPt = 595.28;
constexpr double a4HeightPt = 841.89;

// A size in points times `scale` as whole pixels, at least 1; RenderError for a page larger
// than any raster may be.
std::int64_t pixels(double points, double scale) {
    // At 300 dpi the scale is 300 / 72, so A4's 595.28 pt comes to 2480.33 and gives 2480 pixels.
    const double value = points * scale;
    // Tested before the cast below: converting a NaN, an infinity or a value beyond std::int64_t
    // to an integer is undefined behaviour.
    if (!std::isfinite(value) || value > static_cast<double>(GrayPage::maxPixels))
        throw RenderError("page too large");
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(roundHalfEven(value)));
}

// Displayed page points to raster pixels: the page's centre to (cx, cy), scaled by `scale`,
// turned a quarter turn clockwise when `quarter`.
PdfDocument::Matrix placement(double w, double h, double scale, bool quarter, double cx, double cy) {
    if (!quarter)
        return {scale, 0, 0, scale, cx - scale * w / 2, cy - scale * h / 2};
    // The page's corner (0, 0) goes to the raster's top right and its x axis runs down. A 200 x
    // 100 page at scale 1 about (50, 100) gets {0, 1, -1, 0, 100, 0} and fills 100 x 200 pixels.
    return {0, scale, -scale, 0, cx + scale * h / 2, cy - scale * w / 2};
}

} // namespace

PdfPageSource::PdfPageSource(const std::filesystem::path& file, std::optional<Paper> paper, PageTurn turn)
    : doc_(file.string()), paper_(paper), turn_(turn) {}

std::optional<PdfDocument::Size> PdfPageSource::usableSize(std::int64_t index) {
    // The document numbers its pages with int, so a larger index would be narrowed to some other
    // page's number.
    if (index < 0 || index > std::numeric_limits<int>::max())
        return std::nullopt;
    auto size = doc_.displayedSize(static_cast<int>(index));
    if (size && std::isfinite(size->width) && std::isfinite(size->height) && size->width > 0 &&
        size->height > 0)
        return size;
    return std::nullopt;
}

std::optional<Paper> PdfPageSource::paperFor(const PdfDocument::Size& size) const {
    // Can still be empty: without a job paper, shrinkOnto may name none, and callers must handle a
    // page with no paper.
    return paper_ ? paper_ : PaperFit::shrinkOnto(size.width, size.height);
}

std::optional<Paper> PdfPageSource::shrunkOnto(std::int64_t index) {
    const auto size = usableSize(index);
    // With a job paper the answer is none, even for a page plan() reduces to fit it: only a paper
    // the job did not ask for is reported.
    return paper_ || !size ? std::nullopt : PaperFit::shrinkOnto(size->width, size->height);
}

PageSizePt PdfPageSource::pageSizePt(std::int64_t index) {
    const auto size = usableSize(index);
    const std::optional<Paper> paper = size ? paperFor(*size) : paper_;
    // A page without a usable size skips the turn plan, which needs its sides, and ends at the
    // job's paper or A4 below.
    if (turn_ != PageTurn::automatic && size) {
        const auto plan = TurnPlan::plan(size->width, size->height, paper, turn_);
        // Chooses between content and sheet by the same test as plan(), so that the size told in
        // points matches the raster; change both together.
        return plan.actual ? PageSizePt{plan.contentWPt, plan.contentHPt}
                           : PageSizePt{plan.sheetWPt, plan.sheetHPt};
    }
    if (paper)
        return {Papers::widthPt(*paper), Papers::heightPt(*paper)};
    if (size)
        return {size->width, size->height};
    return {a4WidthPt, a4HeightPt};
}

PdfPageSource::Raster PdfPageSource::plan(std::int64_t index, double dpi) {
    // The range test comes first, so the cast sees only an index below pageCount(). A page that is
    // missing is told apart from one without area, which is caught next; messages count from 1, so
    // index 0 is page 1.
    if (index < 0 || index >= pageCount() || !doc_.displayedSize(static_cast<int>(index)))
        throw RenderError("no page " + std::to_string(index + 1));
    const auto size = usableSize(index);
    if (!size)
        throw RenderError("page " + std::to_string(index + 1) + " has no area");
    // A zero or negative dpi has to be stopped here: pixels() would lift the result to 1 and a
    // one-pixel page would come out.
    if (!std::isfinite(dpi) || dpi <= 0)
        throw RenderError("page too large");
    const double w = size->width;
    const double h = size->height;
    const std::optional<Paper> paper = paperFor(*size);
    // Pixels per point, as a PDF point is 1/72 inch.
    double scale = dpi / 72;

    std::int64_t width = 0;
    std::int64_t height = 0;
    bool quarter = false;
    double cx = 0;
    double cy = 0;
    if (turn_ != PageTurn::automatic) {
        const auto plan = TurnPlan::plan(w, h, paper, turn_);
        width = pixels(plan.actual ? plan.contentWPt : plan.sheetWPt, scale);
        height = pixels(plan.actual ? plan.contentHPt : plan.sheetHPt, scale);
        // Applied after width and height are taken, because the sheet keeps its full size and only
        // the drawing shrinks or grows. Content of 700 x 1000 pt on a sheet of 595.28 x 841.89 has
        // the ratios 0.850 and 0.842; the smaller one keeps both sides on the sheet.
        if (!plan.actual)
            scale *= std::min(plan.sheetHPt / plan.contentHPt, plan.sheetWPt / plan.contentWPt);
        quarter = plan.rotate;
        cx = static_cast<double>(width) / 2;
        cy = static_cast<double>(height) / 2;
    } else if (paper && !PaperFit::sameSheet(w, h, *paper)) {
        width = Papers::widthPx(*paper, dpi);
        height = Papers::heightPx(*paper, dpi);
        const Fit fit = PaperFit::fit(pixels(w, scale), pixels(h, scale), width, height, true,
                                      std::numeric_limits<double>::max(), PageTurn::automatic);
        // The fit was worked out from the page's pixel size at this dpi, so its scale is relative
        // and multiplies the dpi scale instead of replacing it.
        scale *= fit.scale;
        quarter = fit.rotate;
        // placement() wants a centre, while the fit gives a corner and a size: a box at x = 100
        // that is 2000 wide is centred on 1100.
        cx = static_cast<double>(fit.x) + static_cast<double>(fit.w) / 2;
        cy = static_cast<double>(fit.y) + static_cast<double>(fit.h) / 2;
    } else {
        const std::int64_t pw = pixels(w, scale);
        const std::int64_t ph = pixels(h, scale);
        // A page of 842 x 595 pt at 72 dpi gets a raster of 595 x 842 and is turned. A square page
        // is left as it is.
        quarter = w > h;
        width = quarter ? ph : pw;
        height = quarter ? pw : ph;
        cx = static_cast<double>(width) / 2;
        cy = static_cast<double>(height) / 2;
    }

    // Every branch passes through this check before a page is allocated. The narrowing of width
    // and height to int in renderGray() and bands() relies on it.
    GrayPage::checkSize(static_cast<double>(width), static_cast<double>(height));
    return {width, height, quarter, placement(w, h, scale, quarter, cx, cy)};
}

std::shared_ptr<GrayPage> PdfPageSource::renderGray(std::int64_t index, double dpi) {
    const Raster raster = plan(index, dpi);
    auto page = memory_.white(raster.width, raster.height, raster.quarter);
    doc_.render(static_cast<int>(index), raster.matrix, static_cast<int>(raster.width),
                static_cast<int>(raster.height), page->pixels.data());
    return page;
}

namespace {

// Draws bands by replaying a recorded page, which it owns; the size and turn it reports are those
// of the whole raster.
class RecordedBands final : public PageBands {
public:
    RecordedBands(std::int64_t width, std::int64_t height, bool rotated,
                  std::unique_ptr<PdfDocument::Recording> recording)
        : PageBands(width, height, rotated), recording_(std::move(recording)) {}

    void draw(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint8_t* out) override {
        // Within the page, whose sides fit an int (GrayPage::maxPixels).
        recording_->draw(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h),
                         out);
    }
    std::unique_ptr<PageBands> another() override {
        // A further drawer over a recording of its own, with the same size and turn. Null when the
        // recording cannot give another, so the caller has to go on with the one it has.
        std::unique_ptr<PdfDocument::Recording> recording = recording_->another();
        return recording ? std::make_unique<RecordedBands>(width(), height(), rotated(), std::move(recording))
                         : nullptr;
    }

private:
    std::unique_ptr<PdfDocument::Recording> recording_;
};

} // namespace

std::unique_ptr<PageBands> PdfPageSource::bands(std::int64_t index, double dpi) {
    const Raster raster = plan(index, dpi);
    // Recorded with the matrix of the whole page, so the bands asked for later are in pixels of
    // the full raster and need no offset of their own.
    auto recording = doc_.record(static_cast<int>(index), raster.matrix, static_cast<int>(raster.width),
                                 static_cast<int>(raster.height));
    if (recording->inBands())
        return std::make_unique<RecordedBands>(raster.width, raster.height, raster.quarter,
                                               std::move(recording));
    // Pictures and paths change where a band's edge cuts them: the page is drawn whole, as
    // renderGray() draws it, once the recording has let go of its pictures.
    recording.reset();
    auto page = memory_.white(raster.width, raster.height, raster.quarter);
    doc_.render(static_cast<int>(index), raster.matrix, static_cast<int>(raster.width),
                static_cast<int>(raster.height), page->pixels.data());
    return PageBands::of(std::move(page));
}

} // namespace vantrel
