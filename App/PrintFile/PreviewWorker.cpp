/*
 * Renders wanted pages one after another on a single thread and keeps the results in maps that
 * other threads read under lock_. regenerate, want and stop change the shared state and then
 * release the semaphore; loop wakes, asks nextPage what is missing, renders without the lock and
 * stores the result if the generation still matches. The page source belongs to the loop and stays
 * open across pages and generations while its key is the same. The deliver function must be set
 * before start, because the loop reads it without the lock.
 */
#include "PrintFile/PreviewWorker.h"

#include "Base/Log.h"
#include "Driver/ImagePageSource.h"
#include "Driver/PdfPageSource.h"
#include "Raster/Halftone.h"
#include "Raster/RenderError.h"
#include "Raster/SheetPreview.h"
#include "Runtime/CancellationError.h"
#include "Runtime/Thread.h"

#include <algorithm>
#include <chrono>

namespace vantrel {

PreviewWorker::PreviewWorker(OpenSource open) : open_(open ? std::move(open) : OpenSource(&openSource)) {}

PreviewWorker::~PreviewWorker() {
    // The loop resets source_ after closing it, so a stopped worker does not close it twice.
    if (source_)
        source_->close();
}

std::shared_ptr<PreviewWorker> PreviewWorker::make(OpenSource open) {
    // make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<PreviewWorker>(new PreviewWorker(std::move(open)));
}

void PreviewWorker::start() {
    if (std::exchange(started_, true))
        return;
    // The thread gets a weak pointer and its own share of the Ended state. When run returns it may
    // have dropped the last owner of the worker, so the end has to be reported through an object
    // that outlives it.
    Thread::detached(
        [weak = weak_from_this(), ended = ended_] {
            run(weak);
            std::lock_guard guard(ended->lock);
            ended->ended = true;
            ended->changed.notify_all();
        },
        ThreadOptions{.stackSize = 0, .name = "vantrel.preview"});
}

void PreviewWorker::run(const std::weak_ptr<PreviewWorker>& weak) {
    // The strong pointer is held for the whole loop. Dropping the other owners therefore does not
    // end the thread, only stop does; a worker gone before the thread got here is simply not run.
    if (auto worker = weak.lock())
        worker->loop();
}

bool PreviewWorker::awaitEnded(std::int64_t ms) const {
    if (!started_)
        return true;
    std::unique_lock guard(ended_->lock);
    return ended_->changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return ended_->ended; });
}

std::int64_t PreviewWorker::regenerate(PreviewDoc doc, PreviewLook look) {
    std::int64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        // Raising the number makes alive false for a render in progress, which cancels it. The
        // wanted pages are kept, so they are rendered again for the new look without another want.
        // The first generation is 1.
        generation = ++gen_;
        doc_ = std::move(doc);
        look_ = std::move(look);
        bigs_.clear();
        bigOrder_.clear();
        thumbs_.clear();
        fails_.clear();
        bleeds_.clear();
        shrinks_.clear();
    }
    wake_.release();
    return generation;
}

void PreviewWorker::want(std::int64_t big, std::vector<std::int64_t> thumbs) {
    {
        std::lock_guard guard(lock_);
        // The new wishes replace the old ones, so pages scrolled out of view and not yet begun are
        // no longer rendered.
        wantBig_ = big;
        wantThumbs_ = std::move(thumbs);
    }
    wake_.release();
}

void PreviewWorker::stop() {
    {
        std::lock_guard guard(lock_);
        // alive turns false with this as well, so a running render can break off early.
        stopped_ = true;
    }
    wake_.release();
}

// The caller shares ownership, so a picture it holds stays valid after the cache has dropped it.
std::shared_ptr<const PreviewWorker::Picture> PreviewWorker::big(std::int64_t page) const {
    std::lock_guard guard(lock_);
    auto it = bigs_.find(page);
    return it == bigs_.end() ? nullptr : it->second;
}

std::shared_ptr<const PreviewWorker::Picture> PreviewWorker::thumb(std::int64_t page) const {
    std::lock_guard guard(lock_);
    auto it = thumbs_.find(page);
    return it == thumbs_.end() ? nullptr : it->second;
}

std::optional<bool> PreviewWorker::bleed(std::int64_t page) const {
    std::lock_guard guard(lock_);
    auto it = bleeds_.find(page);
    return it == bleeds_.end() ? std::nullopt : std::optional<bool>(it->second);
}

std::optional<Paper> PreviewWorker::shrunk(std::int64_t page) const {
    std::lock_guard guard(lock_);
    auto it = shrinks_.find(page);
    return it == shrinks_.end() ? std::nullopt : std::optional<Paper>(it->second);
}

bool PreviewWorker::failed(std::int64_t page) const {
    std::lock_guard guard(lock_);
    return fails_.contains(page);
}

std::int64_t PreviewWorker::generation() const {
    std::lock_guard guard(lock_);
    return gen_;
}

bool PreviewWorker::alive(std::int64_t generation) const {
    std::lock_guard guard(lock_);
    return gen_ == generation && !stopped_;
}

// The stage's page goes first. With big 3 and thumbs 3, 4, 5, page 3 is rendered once and fills
// both caches, then 4 and 5 follow. Failed pages are passed over, or the loop would try them
// without end.
std::int64_t PreviewWorker::nextPage() const {
    if (wantBig_ >= 0 && !bigs_.contains(wantBig_) && !fails_.contains(wantBig_))
        return wantBig_;
    for (auto page : wantThumbs_) {
        // A negative page is skipped, and the look goes on.
        if (page >= 0 && !thumbs_.contains(page) && !fails_.contains(page))
            return page;
    }
    return -1;
}

std::optional<PreviewWorker::Picture> PreviewWorker::picture(const SheetImage& image) {
    // The pixel count must match the size, as the turning below indexes by width and height alone.
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() != static_cast<std::size_t>(image.width * image.height))
        return std::nullopt;
    if (!image.turned)
        return Picture{image.width, image.height, image.pixels};
    // The sheet's top edge becomes the left edge: (x, y) goes to (y, width - 1 - x).
    Picture out{image.height, image.width, Bytes(image.pixels.size())};
    // A 3 by 2 image becomes 2 by 3: pixel (0, 0) lands at (0, 2) and (2, 1) at (1, 0).
    for (std::int64_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.pixels.data() + y * image.width;
        for (std::int64_t x = 0; x < image.width; ++x)
            out.pixels[static_cast<std::size_t>((image.width - 1 - x) * out.width + y)] = row[x];
    }
    return out;
}

std::shared_ptr<PageSource> PreviewWorker::openSource(const PreviewDoc& doc, const PreviewLook& look) {
    if (doc.kind == PreviewDoc::Kind::pdf) {
        // The loop catches this and marks the page as failed.
        if (doc.files.empty())
            throw RenderError("not a readable PDF");
        return std::make_shared<PdfPageSource>(doc.files.front(), look.paper, look.turn);
    }
    return std::make_shared<ImagePageSource>(doc.files, look.paper.value_or(Paper::a4), look.turn);
}

void PreviewWorker::loop() {
    for (;;) {
        // Several calls may leave several permits; a surplus one just finds no page to render and
        // waits again.
        wake_.acquire();
        std::unique_lock guard(lock_);
        // State is read afresh after each page, so a new wish or generation takes effect between
        // two pages.
        for (;;) {
            if (stopped_) {
                guard.unlock();
                if (source_)
                    source_->close();
                source_.reset();
                return;
            }
            const std::int64_t g = gen_;
            if (!doc_ || !look_)
                break;
            const std::int64_t page = nextPage();
            if (page < 0)
                break;
            // Copied under the lock, because regenerate may replace both while the page renders.
            const PreviewDoc doc = *doc_;
            const PreviewLook look = *look_;
            guard.unlock();

            std::shared_ptr<const Picture> bigPicture, thumbPicture;
            bool fullBleed = false;
            std::optional<Paper> shrunkOnto;
            bool failed = false;
            bool cancelled = false;
            try {
                // Holds just what openSource depends on: document, paper and turn. A change of
                // tone, shift or margin keeps the open source.
                const std::string key = doc.key() + "|" +
                                        (look.paper ? std::string(Papers::key(*look.paper)) : "-") + "|" +
                                        std::string(PageTurns::key(look.turn));
                if (!source_ || key != sourceKey_) {
                    if (source_)
                        source_->close();
                    // Source and key are cleared before opening, so if open_ throws, the next page
                    // tries again and does not meet a closed source.
                    source_.reset();
                    sourceKey_.clear();
                    source_ = open_(doc, look);
                    sourceKey_ = key;
                }
                // Pages count from 0: page 5 of a five-page document fails as "no page 6".
                if (page >= source_->pageCount())
                    throw RenderError("no page " + std::to_string(page + 1));
                auto halftone = std::make_shared<const Halftone>(look.whitePoint, 0, look.darkness);
                // The alive test takes lock_, which is not recursive, so this must run with the
                // lock released.
                const SheetImage image =
                    SheetPreview::make(*source_, page, halftone, look.placement, look.fit, look.margin,
                                       bigHeight, [this, g] { return alive(g); });
                auto stage = picture(image);
                // The thumbnail is shrunk from the large image, so a page is rendered only once.
                auto small = picture(image.shrink(thumbHeight));
                if (!stage || !small)
                    throw RenderError("the picture could not be made");
                bigPicture = std::make_shared<const Picture>(std::move(*stage));
                thumbPicture = std::make_shared<const Picture>(std::move(*small));
                fullBleed = image.fullBleed;
                shrunkOnto = source_->shrunkOnto(page);
            } catch (const CancellationError&) {
                // Not a failure: the page stays unmarked and can be rendered in the current
                // generation.
                cancelled = true;
            } catch (const std::exception& error) {
                Log::warn("print a file: preview of page " + std::to_string(page + 1) + ": " +
                          Log::escaped(error.what()));
                failed = true;
            }

            guard.lock();
            // Tested again because regenerate may have run after the render's last alive test;
            // storing now would put an old look into the emptied caches.
            if (!cancelled && gen_ == g) {
                if (failed) {
                    fails_.insert(page);
                } else {
                    bigs_[page] = bigPicture;
                    // Removed first, so a page rendered again moves to the newest place and is not
                    // listed twice.
                    std::erase(bigOrder_, page);
                    bigOrder_.push_back(page);
                    // With 17 pictures the oldest goes. If that is the stage's page, it moves to
                    // the back and the next oldest goes instead. rounds limits this to one pass
                    // over the list.
                    for (std::size_t rounds = bigOrder_.size(); bigOrder_.size() > maxBigs && rounds > 0;
                         --rounds) {
                        const std::int64_t oldest = bigOrder_.front();
                        bigOrder_.erase(bigOrder_.begin());
                        if (oldest == wantBig_)
                            bigOrder_.push_back(oldest);
                        else
                            bigs_.erase(oldest);
                    }
                    // Thumbnails, bleeds and shrinks have no limit and last until the next
                    // regenerate.
                    thumbs_[page] = thumbPicture;
                    bleeds_[page] = fullBleed;
                    if (shrunkOnto)
                        shrinks_[page] = *shrunkOnto;
                }
                // Released so that the callback can read the caches, which lock the same mutex.
                guard.unlock();
                if (deliver_)
                    deliver_(page, g);
                guard.lock();
            }
        }
    }
}

} // namespace vantrel
