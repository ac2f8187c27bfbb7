// The pages of a PDF file, rendered with MuPDF onto the job's paper.
//
// Placement, page by page:
// - portrait or landscape chosen: the sheet is planned with TurnPlan (actual size within
//   1.5 pt of the sheet, else fitted to it), turned as the plan says;
// - automatic with a paper, for a page that is not already that paper: the paper's raster,
//   the page fitted into it (enlarged or reduced), turned a quarter turn when that fits better;
// - otherwise the page at its own size, a landscape page turned upright.
// Without a paper, a page larger than every paper the printer takes (A3, a banner) would be cut
// at the sheet's end: it is placed as on the paper PaperFit::shrinkOnto names (A4 or Letter),
// scaled down whole, and shrunkOnto() names that paper.
// A page whose crop box has no area (or no finite size) cannot be placed: RenderError.
// The raster size is checked against GrayPage::maxPixels before anything is allocated.
#pragma once

#include "Platform/PdfDocument.h"
#include "Raster/PageSource.h"
#include "Raster/PageTurn.h"
#include "Raster/Paper.h"

#include <filesystem>
#include <optional>

namespace vantrel {

class PdfPageSource final : public PageSource {
public:
    // Throws RenderError "not a readable PDF" or "the PDF is password-protected".
    PdfPageSource(const std::filesystem::path& file, std::optional<Paper> paper, PageTurn turn);

    std::int64_t pageCount() const override { return doc_.pageCount(); }
    // Never fails: a page that is missing or has no area counts as the paper, else A4.
    PageSizePt pageSizePt(std::int64_t index) override;
    std::shared_ptr<GrayPage> renderGray(std::int64_t index, double dpi) override;
    // The page recorded once (read and interpreted here). A page of text only is drawn band by
    // band from its recording; any other page is drawn whole here.
    std::unique_ptr<PageBands> bands(std::int64_t index, double dpi) override;
    std::optional<Paper> shrunkOnto(std::int64_t index) override;
    // Nothing to do: the document goes with the source.
    void close() override {}

private:
    // Where page `index` lands on its raster.
    struct Raster {
        std::int64_t width;
        std::int64_t height;
        bool quarter;
        PdfDocument::Matrix matrix;
    };
    Raster plan(std::int64_t index, double dpi);
    std::optional<PdfDocument::Size> usableSize(std::int64_t index);
    // The job's paper, or for a page no paper holds the one it is shrunk onto.
    std::optional<Paper> paperFor(const PdfDocument::Size& size) const;

    PdfDocument doc_;
    GrayPageMemory memory_;
    const std::optional<Paper> paper_;
    const PageTurn turn_;
};

} // namespace vantrel
