// Pictures as pages, one picture a sheet of `paper`: each is decoded upright (ImageDecoder),
// placed within a 5 mm margin, or within the printer's band where that reaches less far
// (PaperFit::photo, a quarter turn where it fits better), and drawn into the gray sheet with
// bilinear sampling.
#pragma once

#include "Raster/PageSource.h"
#include "Raster/PageTurn.h"
#include "Raster/Paper.h"

#include <filesystem>
#include <vector>

namespace vantrel {

class ImagePageSource final : public PageSource {
public:
    ImagePageSource(std::vector<std::filesystem::path> files, Paper paper, PageTurn turn)
        : files_(std::move(files)), paper_(paper), turn_(turn) {}

    std::int64_t pageCount() const override { return static_cast<std::int64_t>(files_.size()); }
    // The paper, portrait, for every page.
    PageSizePt pageSizePt(std::int64_t index) override;
    // The page for a band that is not known: the picture within the 5 mm margin of the whole
    // sheet. RenderError "unreadable image" for a file that is not a picture, and ImageDecoder's
    // own for one too large to decode.
    std::shared_ptr<GrayPage> renderGray(std::int64_t index, double dpi) override;
    // The picture decoded here, its bands drawn from it.
    std::unique_ptr<PageBands> bands(std::int64_t index, double dpi) override;
    // The same with the picture inside the band's reach as well.
    std::shared_ptr<GrayPage> renderGrayWithin(std::int64_t index, double dpi,
                                               const PrintableArea& printable) override;
    std::unique_ptr<PageBands> bandsWithin(std::int64_t index, double dpi,
                                           const PrintableArea& printable) override;
    void close() override {}

private:
    const std::vector<std::filesystem::path> files_;
    const Paper paper_;
    const PageTurn turn_;
    GrayPageMemory memory_;
};

} // namespace vantrel
