#include "Raster/PageEncoder.h"

#include "Codec/Zlib.h"
#include "Raster/HugePages.h"
#include "Raster/PageGeometry.h"
#include "Raster/PagePlacer.h"
#include "Raster/RenderFailedError.h"
#include "Raster/SheetRaster.h"
#include "Runtime/CancellationError.h"
#include "Runtime/Thread.h"
#include "Vtl/VtlProtocol.h"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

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
    std::unique_ptr<PageBands> another() override {
        std::unique_ptr<PageBands> inner;
        try {
            inner = inner_->another();
        } catch (...) {
            throw RenderFailedError(std::current_exception());
        }
        return inner ? std::make_unique<RenderingBands>(std::move(inner)) : nullptr;
    }

private:
    std::unique_ptr<PageBands> inner_;
};

struct OpenedPage {
    PageGeometry geometry;
    std::shared_ptr<const PagePlacer> placer;
    std::unique_ptr<PageBands> bands;
};

// The band of the page's sheet and the page's bands, drawn for that band; whatever fails on the
// way, the size lookup included, is a RenderFailedError.
OpenedPage open(PageSource& source, std::int64_t index, const std::shared_ptr<const Halftone>& halftone,
                const PlacementSettings& placement) {
    try {
        const PageSizePt size = source.pageSizePt(index);
        OpenedPage page;
        page.geometry = PageGeometry::forPage(size.width, size.height);
        page.placer = std::make_shared<const PagePlacer>(halftone, placement, page.geometry);
        page.bands = std::make_unique<RenderingBands>(
            SheetRaster::bands(source, index, size, page.placer->printableArea()));
        return page;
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
        page = open(source, index, halftone_, placement_);
        geometry = page.geometry;
        placer = page.placer;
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

namespace {

// The device rows of a page placed and halftoned by several threads at once, a chunk of rows
// each: each thread takes the next chunk not taken yet, draws the page's rows it reads and
// fills the chunk's slot with its halftoned rows, while the coder takes the chunks' rows in
// order from their slots; a chunk waits for its slot until the coder has taken the chunk two
// rounds of threads before it. Each thread draws with a drawer of its own. The threads start
// while the caller lays the page out, which may take long: its pictures are decoded then.
class WideRows {
public:
    // Larger than a band: a chunk is handed from its thread to the coder, and for the page a
    // session waits for, fewer hand-overs let the coder start sooner on a busy machine.
    static constexpr std::int64_t chunkRows = 512;

    // One thread for each of `drawers`.
    WideRows(std::vector<std::unique_ptr<PageBands>>& drawers,
             const std::shared_ptr<const PagePlacer>& placer, std::int64_t darkness)
        : drawers_(drawers), placer_(placer), darkness_(darkness), rows_(placer->geometry().rows),
          stride_(static_cast<std::size_t>(placer->stride())), chunks_((rows_ + chunkRows - 1) / chunkRows),
          threads_(static_cast<std::int64_t>(drawers.size())), holds_(drawers.size() * 2, -1) {}
    WideRows(const WideRows&) = delete;
    WideRows& operator=(const WideRows&) = delete;
    ~WideRows() { stop(); }

    // Starts the threads, which wait for run().
    void start() {
        slots_ = HugePages::Buffer(static_cast<std::size_t>(threads_) * 2 * slotBytes());
        for (std::int64_t t = 0; t < threads_; ++t)
            running_.emplace_back([this, t] { work(t); }, ThreadOptions{0, "page-bands"});
    }

    // Lets the threads go with the page's `layout`, then calls `body` for every device row in order.
    void run(const PagePlacer::Layout& layout, const SheetRaster::RowBody& body) {
        {
            const std::lock_guard lock(mutex_);
            layout_ = layout;
        }
        changed_.notify_all();
        for (std::int64_t c = 0; c < chunks_; ++c) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return holdsOf(c) == c || error_; });
                if (holdsOf(c) != c)
                    break;
            }
            const std::uint8_t* slot = slotOf(c);
            const std::int64_t first = c * chunkRows;
            const std::int64_t end = std::min(first + chunkRows, rows_);
            for (std::int64_t y = first; y < end; ++y)
                body(y, slot + static_cast<std::size_t>(y - first) * stride_);
            {
                const std::lock_guard lock(mutex_);
                taken_ = c + 1;
            }
            changed_.notify_all();
        }
        stop();
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    std::size_t slotBytes() const { return stride_ * static_cast<std::size_t>(chunkRows); }
    std::uint8_t* slotOf(std::int64_t chunk) {
        return slots_.data() + static_cast<std::size_t>(chunk % (threads_ * 2)) * slotBytes();
    }
    std::int64_t& holdsOf(std::int64_t chunk) {
        return holds_[static_cast<std::size_t>(chunk % (threads_ * 2))];
    }

    void work(std::int64_t t) {
        try {
            PageBands& page = *drawers_[static_cast<std::size_t>(t)];
            // The page's rows a chunk reads: its own and a few more, at the page's size.
            HugePages::Buffer rows(static_cast<std::size_t>((chunkRows + 8) * page.width()));
            HugePages::Buffer memory;
            for (;;) {
                std::int64_t c = 0;
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [&] {
                        return stopping_ || next_ >= chunks_ || (layout_ && taken_ > next_ - 2 * threads_);
                    });
                    if (stopping_ || next_ >= chunks_)
                        return;
                    c = next_++;
                }
                chunk(c, page, rows, memory);
                {
                    const std::lock_guard lock(mutex_);
                    holdsOf(c) = c;
                }
                changed_.notify_all();
            }
        } catch (...) {
            {
                const std::lock_guard lock(mutex_);
                if (!error_)
                    error_ = std::current_exception();
                stopping_ = true;
            }
            changed_.notify_all();
        }
    }

    // Halftones chunk `c` into its slot: `rows` takes the page's rows it reads, `memory` the
    // bands of a page drawn much reduced.
    void chunk(std::int64_t c, PageBands& page, HugePages::Buffer& rows, HugePages::Buffer& memory) {
        std::uint8_t* slot = slotOf(c);
        const std::int64_t first = c * chunkRows;
        const std::int64_t end = std::min(first + chunkRows, rows_);
        const auto keep = [&](std::int64_t y, const std::uint8_t* row) {
            std::memcpy(slot + static_cast<std::size_t>(y - first) * stride_, row, stride_);
        };
        const PagePlacer::Layout& layout = *layout_;
        const std::optional<PagePlacer::RowSpan> span = SheetRaster::sourceRows(*placer_, layout, first, end);
        const std::int64_t count = span ? span->last - span->first + 1 : 0;
        if (count > 2 * chunkRows) {
            // A page drawn much reduced: its rows go through a window of bands, as one thread
            // draws them.
            SheetRaster::forRows(page, placer_, layout, darkness_, first, end, memory, keep);
            return;
        }
        PagePlacer::PageRows drawn;
        if (span) {
            const auto bytes = static_cast<std::size_t>(count * page.width());
            if (rows.size() < bytes)
                rows = HugePages::Buffer(bytes);
            page.draw(0, span->first, page.width(), count, rows.data());
            drawn = {rows.data(), page.width(), span->first};
        }
        SheetRaster::forRows(drawn, placer_, layout, darkness_, first, end, keep);
    }

    // Tells the threads to stop and waits for them.
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (Thread& thread : running_)
            if (thread.joinable())
                thread.join();
        running_.clear();
    }

    std::vector<std::unique_ptr<PageBands>>& drawers_;
    const std::shared_ptr<const PagePlacer>& placer_;
    const std::int64_t darkness_;
    const std::int64_t rows_;
    const std::size_t stride_;
    const std::int64_t chunks_;
    const std::int64_t threads_;
    HugePages::Buffer slots_; // chunk c's rows in slot c % (threads * 2), slotBytes() each
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<PagePlacer::Layout> layout_; // set once, before any chunk is taken
    std::vector<std::int64_t> holds_;          // the chunk each slot holds ready to code, -1 none
    std::int64_t next_ = 0;                    // the next chunk to take
    std::int64_t taken_ = 0;                   // chunks the coder has taken
    bool stopping_ = false;
    std::exception_ptr error_;
    std::vector<Thread> running_;
};

} // namespace

void PageEncoder::encodeWide(PageSource& source, std::int64_t index, bool v32,
                             const std::function<bool()>& alive, VtlPage& result, int threads) const {
    if (threads < 2) {
        encode(source, index, v32, alive, result);
        return;
    }
    result.zlib.clear();
    OpenedPage page = open(source, index, halftone_, placement_);
    const PageGeometry geometry = page.geometry;
    const auto placer = page.placer;
    const int workers = static_cast<int>(
        std::min<std::int64_t>(threads, (geometry.rows + WideRows::chunkRows - 1) / WideRows::chunkRows));
    std::vector<std::unique_ptr<PageBands>> drawers;
    drawers.push_back(std::move(page.bands));
    while (static_cast<int>(drawers.size()) < workers) {
        std::unique_ptr<PageBands> another = drawers.front()->another();
        if (!another)
            break;
        drawers.push_back(std::move(another));
    }
    const auto check = [&alive](std::int64_t y) {
        if (y % aliveEveryRows == 0 && alive && !alive())
            throw CancellationError();
    };
    if (drawers.size() < 2) {
        // Drawn by one thread, as encode() codes it.
        code(geometry, v32, result, [&](const SheetRaster::RowBody& body) {
            SheetRaster::forEachRow(*drawers.front(), placer, halftone_->darkness(), fullBleedFit_,
                                    fullBleedMarginMm_, band_, [&](std::int64_t y, const std::uint8_t* row) {
                                        body(y, row);
                                        check(y);
                                    });
            drawers.clear();
        });
        return;
    }
    // The coder, the compressing thread and the row threads get ready while the page is laid out.
    code(geometry, v32, result, [&](const SheetRaster::RowBody& body) {
        WideRows wide(drawers, placer, halftone_->darkness());
        wide.start();
        const PagePlacer::Layout layout =
            SheetRaster::layout(*drawers.front(), *placer, fullBleedFit_, fullBleedMarginMm_, band_);
        wide.run(layout, [&](std::int64_t y, const std::uint8_t* row) {
            body(y, row);
            check(y);
        });
        // What the page holds of its document goes while the last lines are compressed.
        drawers.clear();
    });
}

void PageEncoder::code(const PageGeometry& geometry, bool v32, VtlPage& result,
                       const std::function<void(const SheetRaster::RowBody&)>& rows) const {
    const int bytesPerLine = static_cast<int>((geometry.widthPx + 7) / 8);
    coder_.start(bytesPerLine, static_cast<int>(geometry.rows), v32);
    // Room for the stream at its worst (9 bits a byte, and the zlib frame) at once: the
    // compressing thread then never regrows it by copying into fresh memory, and what is
    // only reserved costs no memory until it is written. A page buffer that served an
    // earlier page keeps this room.
    const std::size_t coded =
        VtlPageCoder::maxCodedLength(bytesPerLine, static_cast<int>(geometry.rows), v32);
    result.zlib.reserve(coded + coded / 8 + 1024);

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
