// Renders the print-a-file window's preview on one thread of its own ("vantrel.preview"): the
// page as it will print (placement, stroke weight, tone curve, blue-noise halftone), once
// large for the stage and once small for the thumbnail strip.
//
// Who calls what: the window's model (main actor) calls `regenerate` for a new document or
// look, `want` for the pages it wants now (the stage's page first, then the thumbnails in
// view, most wanted first) and `stop` when the window closes; the views read `big`, `thumb`,
// `bleed` and `failed`, which never wait for rendering. Every field is guarded by one mutex,
// held only for short reads and writes, never while a page renders.
//
// Generations: each `regenerate` empties every cache and starts a new generation. A result is
// stored and delivered only when its generation is still the current one, and a render of an
// older generation (or of a stopped worker) is cancelled through the sheet preview's alive
// test. `deliver(page, generation)` runs on the worker's thread, with the mutex released, for
// every finished and every failed page. A failed page stays failed for its generation.
//
// The thread holds the worker only while it runs: `stop` ends it after its current step.
#pragma once

#include "PrintFile/PreviewLook.h"
#include "Raster/PageSource.h"
#include "Raster/SheetImage.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <vector>

namespace vantrel {

class PreviewWorker : public std::enable_shared_from_this<PreviewWorker> {
public:
    // One finished picture: gray pixels, 255 paper, row after row, upright as shown.
    struct Picture {
        std::int64_t width = 0;
        std::int64_t height = 0;
        Bytes pixels;
        std::uint8_t at(std::int64_t x, std::int64_t y) const {
            return pixels[static_cast<std::size_t>(y * width + x)];
        }
    };
    using Deliver = std::function<void(std::int64_t page, std::int64_t generation)>;
    // Opens the page source of a document for a look; throws RenderError when it cannot.
    using OpenSource = std::function<std::shared_ptr<PageSource>(const PreviewDoc&, const PreviewLook&)>;

    static constexpr std::size_t maxBigs = 16;
    static constexpr std::int64_t bigHeight = 760;
    static constexpr std::int64_t thumbHeight = 140;

    // `open` replaces the app's page sources (tests).
    static std::shared_ptr<PreviewWorker> make(OpenSource open = {});
    ~PreviewWorker();
    PreviewWorker(const PreviewWorker&) = delete;
    PreviewWorker& operator=(const PreviewWorker&) = delete;

    // Set once, before `start`.
    void setDeliver(Deliver deliver) { deliver_ = std::move(deliver); }
    // Starts the thread; once.
    void start();
    // A new generation for this document and look; its number.
    std::int64_t regenerate(PreviewDoc doc, PreviewLook look);
    // The pages wanted now: `big` for the stage (below 0: none), `thumbs` most wanted first.
    void want(std::int64_t big, std::vector<std::int64_t> thumbs);
    // Ends the thread after its current step.
    void stop();

    std::shared_ptr<const Picture> big(std::int64_t page) const;
    std::shared_ptr<const Picture> thumb(std::int64_t page) const;
    // Whether the page's ink reaches the paper's edge; nothing before it rendered or when it failed.
    std::optional<bool> bleed(std::int64_t page) const;
    // The paper a page larger than every paper is shrunk onto; nothing for any other page and
    // before the page rendered.
    std::optional<Paper> shrunk(std::int64_t page) const;
    bool failed(std::int64_t page) const;
    std::int64_t generation() const;

    // A sheet image as shown: a turned sheet is turned back a quarter turn, so its top edge
    // becomes the left edge (width and height swap). Nothing for an empty image.
    static std::optional<Picture> picture(const SheetImage& image);
    // The app's page sources: a PdfPageSource, or an ImagePageSource on the look's paper (A4
    // when none).
    static std::shared_ptr<PageSource> openSource(const PreviewDoc& doc, const PreviewLook& look);

    // Tests: waits up to `ms` of real time for the thread to have ended; true when it has.
    bool awaitEnded(std::int64_t ms) const;

private:
    explicit PreviewWorker(OpenSource open);
    static void run(const std::weak_ptr<PreviewWorker>& weak);
    void loop();
    // The page to render next under the lock; below 0: none.
    std::int64_t nextPage() const;
    bool alive(std::int64_t generation) const;

    struct Ended {
        std::mutex lock;
        std::condition_variable changed;
        bool ended = false;
    };

    const OpenSource open_;
    Deliver deliver_;
    std::shared_ptr<Ended> ended_ = std::make_shared<Ended>();
    bool started_ = false;

    mutable std::mutex lock_;
    std::counting_semaphore<> wake_{0};
    std::int64_t gen_ = 0;
    std::optional<PreviewDoc> doc_;
    std::optional<PreviewLook> look_;
    std::int64_t wantBig_ = -1;
    std::vector<std::int64_t> wantThumbs_;
    std::map<std::int64_t, std::shared_ptr<const Picture>> bigs_;
    std::vector<std::int64_t> bigOrder_;
    std::map<std::int64_t, std::shared_ptr<const Picture>> thumbs_;
    std::set<std::int64_t> fails_;
    std::map<std::int64_t, bool> bleeds_;
    std::map<std::int64_t, Paper> shrinks_;
    bool stopped_ = false;

    // The loop's own: the source it last opened and what for.
    std::shared_ptr<PageSource> source_;
    std::string sourceKey_;
};

} // namespace vantrel
