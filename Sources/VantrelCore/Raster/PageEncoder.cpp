#include "Raster/PageEncoder.h"

#include "Codec/Zlib.h"
#include "Raster/PageGeometry.h"
#include "Raster/PagePlacer.h"
#include "Raster/RenderFailedError.h"
#include "Raster/SheetRaster.h"
#include "Runtime/CancellationError.h"
#include "Vtl/VtlProtocol.h"

#include <cstring>

namespace vantrel {

namespace {

// How often the row loop asks whether the job still wants the page.
constexpr std::int64_t aliveEveryRows = 1024;

// A page's bands whose drawing fails as a RenderFailedError, as the rest of its rendering.
class RenderingBands final : public PageBands {
public:
    explicit RenderingBands(std::unique_ptr<PageBands> inner)
        : PageBands(inner->width(), inner->height(), inner->rotated()), inner_(std::move(inner)) {}

    void draw(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint8_t* out) override {
        try {
            inner_->draw(x, y, w, h, out);
        } catch (...) {
            throw RenderFailedError(std::current_exception());
        }
    }

private:
    std::unique_ptr<PageBands> inner_;
};

struct OpenedPage {
    PageSizePt size;
    std::unique_ptr<PageBands> bands;
};

// The sheet size and the page's bands; whatever fails on the way, the size lookup included,
// is a RenderFailedError.
OpenedPage open(PageSource& source, std::int64_t index) {
    try {
        const PageSizePt size = source.pageSizePt(index);
        return {size, std::make_unique<RenderingBands>(SheetRaster::bands(source, index, size))};
    } catch (...) {
        throw RenderFailedError(std::current_exception());
    }
}

} // namespace

PageEncoder::PageEncoder(std::shared_ptr<const Halftone> halftone, PlacementSettings placement,
                         bool fullBleedFit, double fullBleedMarginMm)
    : halftone_(std::move(halftone)), placement_(placement), fullBleedFit_(fullBleedFit),
      fullBleedMarginMm_(fullBleedMarginMm) {}

VtlPage PageEncoder::encode(PageSource& source, std::int64_t index, bool v32,
                            const std::function<bool()>& alive) const {
    VtlPage result;
    encode(source, index, v32, alive, result);
    return result;
}

void PageEncoder::encode(PageSource& source, std::int64_t index, bool v32, const std::function<bool()>& alive,
                         VtlPage& result) const {
    encode(source, index, v32, alive, result, {});
}

void PageEncoder::encode(PageSource& source, std::int64_t index, bool v32, const std::function<bool()>& alive,
                         VtlPage& result, const SourceTurn& turn) const {
    result.zlib.clear();
    const auto check = [&alive](std::int64_t y) {
        if (y % aliveEveryRows == 0 && alive && !alive())
            throw CancellationError();
    };
    // Only the source's own work on the page (reading it, decoding its pictures) needs the
    // turn; its bands are drawn, placed, halftoned, coded and compressed beside the other
    // encoders' pages. A page the source can only give whole is halftoned inside the turn into
    // a page of bits instead, so that its memory serves the source's next page at once: one
    // whole gray page at a time is held, however many encoders there are.
    OpenedPage page;
    PageGeometry geometry;
    std::shared_ptr<const PagePlacer> placer;
    const auto rowBytes = [&] { return static_cast<std::size_t>((geometry.widthPx + 7) / 8); };
    bool inBits = false;
    const auto opening = [&] {
        page = open(source, index);
        geometry = PageGeometry::forPage(page.size.width, page.size.height);
        placer = std::make_shared<const PagePlacer>(halftone_, placement_, geometry);
        if (!turn || !page.bands->held())
            return;
        bits_.resize(rowBytes() * static_cast<std::size_t>(geometry.rows));
        SheetRaster::forEachRow(*page.bands, placer, halftone_->darkness(), fullBleedFit_, fullBleedMarginMm_,
                                band_, [&](std::int64_t y, const std::uint8_t* row) {
                                    std::memcpy(bits_.data() + static_cast<std::size_t>(y) * rowBytes(), row,
                                                rowBytes());
                                    check(y);
                                });
        page.bands.reset();
        inBits = true;
    };
    if (turn)
        turn(opening, alive);
    else
        opening();
    code(geometry, v32, result, [&](const SheetRaster::RowBody& body) {
        if (inBits) {
            for (std::int64_t y = 0; y < geometry.rows; ++y) {
                body(y, bits_.data() + static_cast<std::size_t>(y) * rowBytes());
                check(y);
            }
            return;
        }
        SheetRaster::forEachRow(*page.bands, placer, halftone_->darkness(), fullBleedFit_, fullBleedMarginMm_,
                                band_, [&](std::int64_t y, const std::uint8_t* row) {
                                    body(y, row);
                                    check(y);
                                });
        // What the page holds of its document (or the whole page) goes while the last lines
        // are compressed.
        page.bands.reset();
    });
}

void PageEncoder::code(const PageGeometry& geometry, bool v32, VtlPage& result,
                       const std::function<void(const SheetRaster::RowBody&)>& rows) const {
    const int bytesPerLine = static_cast<int>((geometry.widthPx + 7) / 8);
    coder_.start(bytesPerLine, static_cast<int>(geometry.rows), v32);

    // The coded lines go to the compressing thread as they come (and the coder forgets them);
    // whatever stops the page drops its stream.
    zlib_.start(result.zlib);
    struct Drop {
        ZlibPipe& pipe;
        ~Drop() { pipe.abandon(); }
    } const drop{zlib_};
    rows([&](std::int64_t, const std::uint8_t* row) {
        coder_.writeLine(row);
        zlib_.write(coder_.take());
    });
    zlib_.write(coder_.end());
    zlib_.finish();
    result.widthPx = static_cast<int>(geometry.widthPx);
    result.rows = static_cast<int>(geometry.rows);
    result.codedLength = static_cast<int>(coder_.codedLength());
    result.enc = v32 ? VtlEncoding::v32Zlib : VtlEncoding::zlib;
}

} // namespace vantrel
