// The preview worker on a page source that renders small blank pages and can hold a render
// until the test lets it go: the order pages are made in, generations that go stale while a
// page renders, pages past the end, the stage cache's limit and the quarter turn; and the app's
// own page sources, previewed as they print.
#include "PrintFile/PreviewWorker.h"
#include "Raster/GrayPage.h"
#include "Raster/Halftone.h"
#include "Raster/RenderError.h"
#include "Raster/SheetPreview.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"

#include <QImage>
#include <QPainter>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace vantrel;

namespace {

// The longest real time to wait for the other thread, so a broken worker fails a test instead of
// hanging it.
constexpr auto limit = std::chrono::seconds(30);

// What the fake source and the worker's deliveries tell the test, under one lock.
struct Journal {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::int64_t> rendered;                           // pages the source was asked for
    std::vector<std::pair<std::int64_t, std::int64_t>> delivered; // (page, generation)
    std::int64_t opened = 0;
    bool hold = false; // renders wait while set
    bool held = false; // a render waits now

    // `done` runs with `lock` held, so it reads the fields directly. It must not call
    // `deliveredCount` or `release`, which take the same non-recursive mutex. The lock is free
    // again on return, and false means the time ran out.
    template <class P> bool waitUntil(P done) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, limit, done);
    }
    // Lets the render that waits now go on, and later ones pass without waiting until `hold` is
    // set again.
    void release() {
        std::lock_guard guard(lock);
        hold = false;
        changed.notify_all();
    }
    // Takes the lock itself, so call it only where the test holds no guard on the journal.
    std::size_t deliveredCount(std::int64_t page, std::int64_t generation) {
        std::lock_guard guard(lock);
        return static_cast<std::size_t>(
            std::count(delivered.begin(), delivered.end(), std::pair{page, generation}));
    }
};

// Pages of one inch square (600 x 600 pixels), white.
class HeldSource final : public PageSource {
public:
    HeldSource(std::shared_ptr<Journal> journal, std::int64_t pages)
        : journal_(std::move(journal)), pages_(pages) {}
    std::int64_t pageCount() const override { return pages_; }
    PageSizePt pageSizePt(std::int64_t) override { return {72, 72}; }
    // Notes the page, tells the test, then waits while `hold` is set. The wait gives up the lock,
    // so the test can read the journal and change its wishes during a render. With `hold` clear
    // the condition is true at once and the page is made without a pause. The index is not checked
    // against the page count.
    std::shared_ptr<GrayPage> renderGray(std::int64_t index, double dpi) override {
        std::unique_lock guard(journal_->lock);
        journal_->rendered.push_back(index);
        // Set before the notify, so a test waiting for `held` wakes knowing that this render has
        // begun and cannot finish yet.
        journal_->held = journal_->hold;
        journal_->changed.notify_all();
        if (!journal_->changed.wait_for(guard, limit, [&] { return !journal_->hold; }))
            throw RenderError("the test never let the render go");
        journal_->held = false;
        // The page is one inch square, so its side in pixels equals the dpi: 600 dpi gives 600 x
        // 600.
        const auto side = static_cast<std::int64_t>(dpi);
        return GrayPage::white(side, side, false);
    }
    void close() override {}

private:
    std::shared_ptr<Journal> journal_;
    std::int64_t pages_;
};

struct WorkerFixture : ::testing::Test {
    test::LogCapture log; // outlives the worker's thread
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<PreviewWorker> worker;

    // Both functions capture the shared journal and not the fixture, so they stay valid for as
    // long as the worker keeps them. The delivery function is set before `start`, so no page can
    // be finished without being recorded.
    void make(std::int64_t pages) {
        worker = PreviewWorker::make([journal = journal, pages](const PreviewDoc&, const PreviewLook&) {
            {
                std::lock_guard guard(journal->lock);
                ++journal->opened;
            }
            return std::make_shared<HeldSource>(journal, pages);
        });
        worker->setDeliver([journal = journal](std::int64_t page, std::int64_t generation) {
            std::lock_guard guard(journal->lock);
            journal->delivered.emplace_back(page, generation);
            journal->changed.notify_all();
        });
        worker->start();
    }
    // Releases before stopping: a render still held, for example after a failed ASSERT, would
    // otherwise keep the thread waiting for up to 30 seconds. The thread must have ended before
    // `log` is destroyed.
    void TearDown() override {
        if (worker) {
            journal->release();
            worker->stop();
            EXPECT_TRUE(worker->awaitEnded(30'000)) << "the preview thread did not end";
        }
    }
    // The path need not exist, as the fixture's source ignores the document it is given.
    static PreviewDoc doc() { return PreviewDoc::pdf("/nowhere/doc.pdf"); }
};

} // namespace

TEST_F(WorkerFixture, MakesTheStagePageFirstThenTheThumbnailsInTheOrderAskedAndFollowsNewWishes) {
    make(10);
    {
        std::lock_guard guard(journal->lock);
        // Set before any page is asked for, so the first render is sure to stop and the wishes can
        // change while it runs.
        journal->hold = true;
    }
    worker->want(5, {5, 6, 4, 7, 3});
    const std::int64_t g = worker->regenerate(doc(), PreviewLook{});
    ASSERT_TRUE(journal->waitUntil([&] { return journal->held; }));
    // While page 5 renders the user moves on: the next render follows the newest wishes.
    worker->want(2, {2, 1, 3});
    journal->release();
    // Four deliveries are page 5, already being rendered, then 2, 1 and 3 from the new wishes.
    // Pages 6, 4 and 7 drop out.
    ASSERT_TRUE(journal->waitUntil([&] { return journal->delivered.size() >= 4; }));
    std::lock_guard guard(journal->lock);
    EXPECT_EQ(journal->rendered, (std::vector<std::int64_t>{5, 2, 1, 3}));
    EXPECT_EQ(journal->delivered.front(), (std::pair<std::int64_t, std::int64_t>{5, g}));
    EXPECT_EQ(journal->opened, 1) << "one source serves every page of a document and look";
    ASSERT_TRUE(worker->big(2));
    EXPECT_EQ(worker->big(2)->height, 600 / 1); // one inch at most 760 high: not shrunk
    ASSERT_TRUE(worker->thumb(2));
    EXPECT_LE(worker->thumb(2)->height, PreviewWorker::thumbHeight);
    // A value of false says the page was made and has no bleed; a page that was not made has no
    // value at all.
    EXPECT_EQ(worker->bleed(2), std::optional<bool>(false));
    EXPECT_FALSE(worker->thumb(7)) << "a page no longer wanted is never made";
}

TEST_F(WorkerFixture, AResultOfAStaleGenerationIsNeitherStoredNorDelivered) {
    make(3);
    {
        std::lock_guard guard(journal->lock);
        journal->hold = true;
    }
    // No thumbnails are wanted, so page 0 is the only page either generation can render.
    worker->want(0, {});
    const std::int64_t first = worker->regenerate(doc(), PreviewLook{});
    ASSERT_TRUE(journal->waitUntil([&] { return journal->held; }));
    PreviewLook darker;
    darker.darkness = 3;
    // Asked for while page 0 of the first generation is still held, so that render is already
    // stale when it finishes.
    const std::int64_t second = worker->regenerate(doc(), darker);
    EXPECT_EQ(second, first + 1);
    journal->release();
    ASSERT_TRUE(journal->waitUntil([&] { return !journal->delivered.empty(); }));
    std::lock_guard guard(journal->lock);
    // Waiting for any delivery is enough: had the stale result been delivered, it would have come
    // first and stood in this list.
    EXPECT_EQ(journal->delivered, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, second}}));
    EXPECT_EQ(journal->rendered.size(), 2u) << "page 0 once for each generation";
    EXPECT_TRUE(worker->big(0));
}

TEST_F(WorkerFixture, APagePastTheEndFailsOncePerGenerationAndIsDeliveredAndLogged) {
    make(3);
    // Pages count from 0, so three pages are 0 to 2 and page 4 does not exist. The log counts from
    // 1 and calls it page 5.
    worker->want(4, {4});
    const std::int64_t g = worker->regenerate(doc(), PreviewLook{});
    ASSERT_TRUE(journal->waitUntil([&] { return !journal->delivered.empty(); }));
    EXPECT_TRUE(worker->failed(4));
    EXPECT_FALSE(worker->big(4));
    EXPECT_FALSE(worker->bleed(4));
    // Asked again, with a real page behind it: the failed page is not tried again.
    worker->want(4, {4, 1});
    // The second delivery must be page 1. Trying page 4 again would have delivered it first, and
    // its count below would be 2.
    ASSERT_TRUE(journal->waitUntil([&] { return journal->delivered.size() >= 2; }));
    EXPECT_EQ(journal->deliveredCount(4, g), 1u);
    EXPECT_EQ(journal->deliveredCount(1, g), 1u);
    EXPECT_TRUE(log.mentions("W print a file: preview of page 5: no page 5"));
    // A new generation tries it once more.
    const std::int64_t next = worker->regenerate(doc(), PreviewLook{});
    // Two deliveries from the first generation and two from the new one, pages 4 and 1 again.
    ASSERT_TRUE(journal->waitUntil([&] { return journal->delivered.size() >= 4; }));
    EXPECT_EQ(journal->deliveredCount(4, next), 1u);
}

TEST_F(WorkerFixture, KeepsSixteenStagePicturesAndNeverDropsTheStagePage) {
    make(20);
    std::vector<std::int64_t> thumbs;
    for (std::int64_t page = 1; page <= 16; ++page)
        thumbs.push_back(page);
    worker->want(0, thumbs);
    worker->regenerate(doc(), PreviewLook{});
    // Page 0 and the 16 thumbnails make 17 pages, one more than the stage pictures kept. Dropping
    // page 1 leaves page 0 and pages 2 to 16, which is 16.
    ASSERT_TRUE(journal->waitUntil([&] { return journal->delivered.size() >= 17; }));
    EXPECT_TRUE(worker->big(0)) << "the stage page is the oldest, and stays";
    EXPECT_FALSE(worker->big(1)) << "the oldest of the others goes";
    for (std::int64_t page = 2; page <= 16; ++page)
        EXPECT_TRUE(worker->big(page)) << page;
    for (std::int64_t page = 0; page <= 16; ++page)
        EXPECT_TRUE(worker->thumb(page)) << "thumbnails are all kept: " << page;
}

TEST_F(WorkerFixture, StopsAfterItsCurrentRender) {
    make(3);
    {
        std::lock_guard guard(journal->lock);
        journal->hold = true;
    }
    worker->want(0, {1, 2});
    worker->regenerate(doc(), PreviewLook{});
    ASSERT_TRUE(journal->waitUntil([&] { return journal->held; }));
    // Stopped before the release, so the held render finishes in a worker that is already stopped.
    // The other way round, its page could still be delivered.
    worker->stop();
    journal->release();
    // The thread must have ended before the journal is read; otherwise an empty list might only
    // mean that nothing has been delivered yet.
    EXPECT_TRUE(worker->awaitEnded(30'000));
    std::lock_guard guard(journal->lock);
    EXPECT_TRUE(journal->delivered.empty()) << "a stopped worker's render is cancelled";
    EXPECT_EQ(journal->rendered.size(), 1u);
}

TEST(PreviewPicture, ATurnedSheetIsTurnedBackWithItsTopEdgeOnTheLeft) {
    SheetImage image;
    image.width = 497;
    image.height = 702;
    image.turned = true;
    image.pixels.assign(497 * 702, 255);
    // The remainder keeps the values below 200, so they fit a byte and differ from the white 255
    // around them: x = 450 becomes 50.
    for (std::int64_t x = 0; x < 497; ++x)
        image.pixels[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x % 200); // the top row
    image.pixels[static_cast<std::size_t>(701 * 497 + 496)] = 7; // the bottom-right corner
    auto shown = PreviewWorker::picture(image);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, 702);
    EXPECT_EQ(shown->height, 497);
    // A pixel at (x, y) of the turned sheet shows at (y, 496 - x). The top row's left end lands at
    // the bottom of the left edge, (0, 496), and the bottom-right corner (496, 701) lands at (701,
    // 0).
    for (std::int64_t x = 0; x < 497; ++x)
        ASSERT_EQ(shown->at(0, 496 - x), x % 200) << "the top row runs up the left edge";
    EXPECT_EQ(shown->at(701, 0), 7);

    image.turned = false;
    auto upright = PreviewWorker::picture(image);
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->width, 497);
    EXPECT_EQ(upright->pixels, image.pixels);
    // An image without pixels gives no picture.
    EXPECT_FALSE(PreviewWorker::picture(SheetImage{}));
}

TEST(PreviewLookKey, WritesElevenValuesWithRealsInShortestForm) {
    PreviewLook look;
    // Unset paper is written as "-" and an unset turn as nothing. Whole reals keep one decimal, as
    // in 2.0, and others just the digits they need, as in 0.25. The order is fixed: below, the
    // changes show in places 1, 2, 4, 7, 10 and 11.
    EXPECT_EQ(look.key(), "-||247|0|5.8|0.3|0.0|2.0|7015|true|5.0");
    look.paper = Paper::letter;
    look.turn = PageTurn::landscape;
    look.darkness = -2;
    look.placement.shiftXMm = 0.25;
    look.fit = false;
    look.margin = 2.5;
    EXPECT_EQ(look.key(), "Letter|landscape|247|-2|5.8|0.3|0.25|2.0|7015|false|2.5");
}

// A picture as wide as the paper allows is previewed where it prints: inside the band where the
// band reaches less far than 5 mm from the sheet's edge (A4: 5.8 mm, 137 dots, from its left
// edge; Letter: 8.76 mm, 207 dots), so its frame shows whole, each side as thick as the others.
TEST(PreviewSource, PicturesShowTheirWholeFrameInsideTheBand) {
    test::TempDir dir;
    QImage framed(1200, 1200, QImage::Format_RGB32);
    framed.fill(Qt::white);
    QPainter painter(&framed);
    for (const QRect side :
         {QRect(0, 0, 1200, 40), QRect(0, 1160, 1200, 40), QRect(0, 0, 40, 1200), QRect(1160, 0, 40, 1200)})
        painter.fillRect(side, Qt::black);
    // The painter has to finish with the image before it is saved.
    painter.end();
    ASSERT_TRUE(framed.save(QString::fromStdString((dir / "framed.png").string())));
    for (const auto& [paper, bandLeft] : {std::pair{Paper::a4, 137}, {Paper::letter, 207}}) {
        SCOPED_TRACE(Papers::key(paper));
        PreviewLook look;
        look.paper = paper;
        auto source = PreviewWorker::openSource(PreviewDoc::images({dir / "framed.png"}), look);
        // Tall enough to be the sheet's dots one for one.
        const SheetImage sheet =
            SheetPreview::make(*source, 0, std::make_shared<const Halftone>(look.whitePoint, 0, 0),
                               look.placement, look.fit, look.margin, 8000, {});
        // Pixels are stored row by row, and anything darker than mid-grey counts as ink.
        const auto ink = [&](std::int64_t x, std::int64_t y) {
            return sheet.pixels[static_cast<std::size_t>(y * sheet.width + x)] < 128;
        };
        // The bounds start inside out, so the first ink pixel sets all four. On a blank sheet `x1`
        // stays -1, which the ASSERT after the loops catches.
        std::int64_t x0 = sheet.width, x1 = -1, y0 = sheet.height, y1 = -1;
        for (std::int64_t y = 0; y < sheet.height; ++y)
            for (std::int64_t x = 0; x < sheet.width; ++x)
                if (ink(x, y)) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
        ASSERT_GE(x1, 0);
        EXPECT_EQ(x0, bandLeft) << "on the band's first column";
        // Counts ink pixels from the given point in steps of (dx, dy) and stops at the first light
        // one or at the sheet's edge. Starting from the middle of a side and walking inwards
        // crosses that side alone, not the length of its neighbours.
        const auto thickness = [&](std::int64_t x, std::int64_t y, int dx, int dy) {
            int dots = 0;
            for (; x >= 0 && y >= 0 && x < sheet.width && y < sheet.height && ink(x, y); x += dx, y += dy)
                ++dots;
            return dots;
        };
        const int left = thickness(x0, (y0 + y1) / 2, 1, 0);
        // A side is 40 of 1200 pixels, a thirtieth of the picture. On A4, 4961 dots wide, a gap of
        // 137 at both edges leaves 4687, so a whole side is about 156 dots. A side cut by the band
        // would be thinner.
        EXPECT_GT(left, 140);
        // Two dots of difference are allowed for rounding when the picture is scaled.
        for (const int side : {thickness(x1, (y0 + y1) / 2, -1, 0), thickness((x0 + x1) / 2, y0, 0, 1),
                               thickness((x0 + x1) / 2, y1, 0, -1)})
            EXPECT_NEAR(left, side, 2);
    }
}
