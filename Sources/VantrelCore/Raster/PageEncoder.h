// Turns one page of a document into the coded, compressed page the printer takes: draw
// it at 600 dpi a band at a time, place it on the printer's band, stroke weight and
// halftone row by row, code each row, and compress the coded rows as they come on a thread
// of its own. A page whose source draws it in bands is never held whole, neither in gray nor
// coded: the rows in flight are those of one band, and the coder lets go of each coded row
// once it is handed to the compressing thread; only the compressed page grows. One encoder
// per job, encoding one page at a time: it keeps its working memory (the band, the line
// buffers) and its compressing thread from page to page, so a job's pages grow no memory
// after the first. Encoders of one job that code pages at once each have their own working
// memory and share the source in turns.
#pragma once

#include "Codec/ZlibPipe.h"
#include "Raster/Halftone.h"
#include "Raster/HugePages.h"
#include "Raster/PageGeometry.h"
#include "Raster/PageSource.h"
#include "Raster/PlacementSettings.h"
#include "Raster/SheetRaster.h"
#include "Vtl/VtlPage.h"
#include "Vtl/VtlPageCoder.h"

#include <functional>
#include <memory>

namespace vantrel {

class PageEncoder {
public:
    // Runs `step` (the page's calls to the source, its render and its halftone) when the page
    // may use the source, for encoders that share one source; a wait for the turn ends with
    // CancellationError once `alive` (as for encode()) answers false.
    using SourceTurn =
        std::function<void(const std::function<void()>& step, const std::function<bool()>& alive)>;

    PageEncoder(std::shared_ptr<const Halftone> halftone, PlacementSettings placement, bool fullBleedFit,
                double fullBleedMarginMm);

    // Encodes page `index` of `source`. `v32` selects the line coding with the reference to
    // the line 32 rows back. `alive` is asked after rows 0, 1024, 2048 ...; when it answers
    // false the page is dropped with CancellationError. Throws RenderFailedError when the
    // source has no such page, cannot tell its size, cannot render it or gives no page, and
    // when the page is larger than GrayPage::maxPixels at 600 dpi ("render failed: page too
    // large", before the source is asked to render it); the page coder's and the
    // compressor's errors pass through.
    VtlPage encode(PageSource& source, std::int64_t index, bool v32,
                   const std::function<bool()>& alive) const;
    // The same into `page`, whose compressed stream's memory serves again: the stream is
    // written once, straight into it. On an error `page` holds no valid page.
    void encode(PageSource& source, std::int64_t index, bool v32, const std::function<bool()>& alive,
                VtlPage& page) const;
    // The same with the source's calls made inside `turn` (none: at once), so that several
    // encoders, each on a thread of its own, can code the pages of one source at once: in its
    // turn the page is only opened (PageSource::bands()); its bands are drawn and everything
    // after runs beside the other encoders. A page its source gives only whole is halftoned in
    // the turn (`alive` asked every 1024 rows there too) and dropped before the turn passes.
    // The same stream as without a turn.
    void encode(PageSource& source, std::int64_t index, bool v32, const std::function<bool()>& alive,
                VtlPage& page, const SourceTurn& turn) const;

    // The same as encode() without a turn, the page's rows drawn, placed and halftoned by up to
    // `threads` threads at once (each with a drawer of its own, PageBands::another()) while this
    // thread codes them in order: the same stream, sooner, for a page that is waited on. A page
    // that cannot be drawn by two threads, or `threads` below 2, is coded as encode() codes it.
    // `alive` is asked on this thread only, as encode() asks it; once it answers false every
    // thread stops within a band of rows.
    void encodeWide(PageSource& source, std::int64_t index, bool v32, const std::function<bool()>& alive,
                    VtlPage& page, int threads) const;

    const std::shared_ptr<const Halftone>& halftone() const { return halftone_; }
    const PlacementSettings& placement() const { return placement_; }
    bool fullBleedFit() const { return fullBleedFit_; }
    double fullBleedMarginMm() const { return fullBleedMarginMm_; }

private:
    std::shared_ptr<const Halftone> halftone_;
    PlacementSettings placement_;
    bool fullBleedFit_;
    double fullBleedMarginMm_;
    // Working memory only, reused by every page (hence one page at a time).
    // Codes the rows that `rows` gives its body, in order, into `result`.
    void code(const PageGeometry& geometry, bool v32, VtlPage& result,
              const std::function<void(const SheetRaster::RowBody&)>& rows) const;

    mutable VtlPageCoder coder_{0, 0, false};
    mutable ZlibPipe zlib_;
    // The rows of the page drawn at once, and the halftoned page of an encoder that codes a
    // page held whole beside others (see encode() with a turn).
    mutable HugePages::Buffer band_;
    mutable Bytes bits_;
};

} // namespace vantrel
