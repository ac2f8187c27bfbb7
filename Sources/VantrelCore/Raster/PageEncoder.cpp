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

struct RenderedPage {
    PageSizePt size;
    std::shared_ptr<const GrayPage> page;
};

// The sheet size and the rendered page; whatever fails on the way, the size lookup
// included, is a RenderFailedError.
RenderedPage render(PageSource& source, std::int64_t index) {
    try {
        const PageSizePt size = source.pageSizePt(index);
        return {size, SheetRaster::render(source, index, size)};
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
    if (!turn) {
        // The rows go from the halftone to the coder one by one.
        RenderedPage rendered = render(source, index);
        std::shared_ptr<const GrayPage> page = std::move(rendered.page);
        const PageGeometry geometry = PageGeometry::forPage(rendered.size.width, rendered.size.height);
        const auto placer = std::make_shared<const PagePlacer>(halftone_, placement_, geometry);
        code(geometry, v32, result, [&](const SheetRaster::RowBody& body) {
            SheetRaster::forEachRow(*page, placer, halftone_->darkness(), fullBleedFit_, fullBleedMarginMm_,
                                    [&](std::int64_t y, const std::uint8_t* row) {
                                        body(y, row);
                                        check(y);
                                    });
            // Its memory serves the source's next page while the last lines are compressed.
            page.reset();
        });
        return;
    }
    // Beside other encoders of the same source: the page is rendered and halftoned in its turn
    // into a page of bits, so that the source's gray page serves the next page at once and one
    // gray page at a time is held, however many encoders there are; the coding and the
    // compression then run beside the other encoders' pages.
    PageGeometry geometry;
    std::size_t rowBytes = 0;
    turn(
        [&] {
            const auto [size, page] = render(source, index);
            geometry = PageGeometry::forPage(size.width, size.height);
            const auto placer = std::make_shared<const PagePlacer>(halftone_, placement_, geometry);
            rowBytes = static_cast<std::size_t>((geometry.widthPx + 7) / 8);
            bits_.resize(rowBytes * static_cast<std::size_t>(geometry.rows));
            SheetRaster::forEachRow(*page, placer, halftone_->darkness(), fullBleedFit_, fullBleedMarginMm_,
                                    [&](std::int64_t y, const std::uint8_t* row) {
                                        std::memcpy(bits_.data() + static_cast<std::size_t>(y) * rowBytes,
                                                    row, rowBytes);
                                        check(y);
                                    });
        },
        alive);
    code(geometry, v32, result, [&](const SheetRaster::RowBody& body) {
        for (std::int64_t y = 0; y < geometry.rows; ++y) {
            body(y, bits_.data() + static_cast<std::size_t>(y) * rowBytes);
            check(y);
        }
    });
}

void PageEncoder::code(const PageGeometry& geometry, bool v32, VtlPage& result,
                       const std::function<void(const SheetRaster::RowBody&)>& rows) const {
    const int bytesPerLine = static_cast<int>((geometry.widthPx + 7) / 8);
    coder_.start(bytesPerLine, static_cast<int>(geometry.rows), v32);

    // The coded lines go to the compressing thread as they come; whatever stops the page
    // drops its stream.
    zlib_.start(result.zlib);
    struct Drop {
        ZlibPipe& pipe;
        ~Drop() { pipe.abandon(); }
    } const drop{zlib_};
    std::size_t fed = 0;
    const auto feed = [&](ByteView coded) {
        zlib_.write(coded.subspan(fed));
        fed = coded.size();
    };
    rows([&](std::int64_t, const std::uint8_t* row) {
        coder_.writeLine(row);
        feed(coder_.codedSoFar());
    });

    const ByteView coded = coder_.end();
    feed(coded);
    zlib_.finish();
    result.widthPx = static_cast<int>(geometry.widthPx);
    result.rows = static_cast<int>(geometry.rows);
    result.codedLength = static_cast<int>(coded.size());
    result.enc = v32 ? VtlEncoding::v32Zlib : VtlEncoding::zlib;
}

} // namespace vantrel
