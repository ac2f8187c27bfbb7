// The live log view offscreen: a list with uniform rows that follows the last line, scrolls sideways
// for long lines, draws its card, and listens exactly while it is shown.
#include "Kit/Kel.h"
#include "Runtime/ManualClock.h"
#include "Runtime/RunLoop.h"
#include "Screens/LiveLogView.h"
#include "Support/TempDir.h"

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// Each test writes lines through an AppLog in a temporary folder and checks what a LiveLogView
// makes of them. The hooks do the off-main work at once on the calling thread and post the
// main-thread work to the fixture's run loop, so nothing posted reaches the view until the test
// runs that loop. The order is therefore write, run the loop, then check, with Qt's own events
// processed too where the scroll bars are read. The hooks hold the fixture's address, so a view
// must be declared after the fixture and be destroyed before it.
struct Fixture {
    Fixture()
        : clock(std::make_shared<ManualClock>(0, 1'700'010'000'000)), loop(clock), log(dir / "logs", clock) {}
    LiveLog::Hooks hooks() {
        return {.offMain = [](std::function<void()> work) { work(); },
                .toMain = [this](std::function<void()> fn) { loop.post(std::move(fn)); }};
    }
    // The order of these members matters: they are initialised as declared, and `loop` needs
    // `clock` while `log` needs both `dir` and `clock`.
    test::TempDir dir;
    std::shared_ptr<ManualClock> clock;
    RunLoop loop;
    AppLog log;
};

} // namespace

TEST(LiveLogView, UniformRowsFollowTheEndAndScrollSideways) {
    Fixture f;
    for (int i = 0; i < 300; ++i)
        f.log.write('I', "before " + std::to_string(i));
    LiveLogView view(f.log, nullptr, f.hooks());
    view.resize(520, 280);
    EXPECT_EQ(f.log.listenerCount(), 0u) << "listens only while shown";
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(f.log.listenerCount(), 1u);
    f.loop.runUntilIdle();
    EXPECT_TRUE(view.list()->uniformItemSizes());
    ASSERT_EQ(view.model().rowCount(), 300);

    f.log.write('W', "printer: " + std::string(400, 'x'));
    f.loop.runUntilIdle();
    QCoreApplication::processEvents();
    ASSERT_EQ(view.model().rowCount(), 301);
    QScrollBar* down = view.list()->verticalScrollBar();
    QScrollBar* across = view.list()->horizontalScrollBar();
    EXPECT_GT(down->maximum(), 0);
    EXPECT_EQ(down->value(), down->maximum()) << "the last line is in sight";
    EXPECT_GT(across->maximum(), 1000) << "a long line widens the list instead of wrapping";
    EXPECT_EQ(across->value(), 0) << "at the left";
    // Rows count from 0, so 300 is the 301st line, the one just written.
    const QRect last = view.list()->visualRect(view.model().index(300));
    EXPECT_TRUE(view.list()->viewport()->rect().intersects(last));

    // The card: white inside, `Kel.line` at the edge.
    const QImage image = view.grab().toImage();
    EXPECT_EQ(image.pixelColor(image.width() / 2, 0).rgb(), Kel::line().rgb());
    EXPECT_EQ(image.pixelColor(3, image.height() / 2).rgb(), QColor(Qt::white).rgb());

    view.hide();
    EXPECT_EQ(f.log.listenerCount(), 0u);
    view.show();
    EXPECT_EQ(f.log.listenerCount(), 1u);
    f.loop.runUntilIdle();
    // The count stays at 301; a reload that added to the rows of the first showing would give 602.
    EXPECT_EQ(view.model().rowCount(), 301) << "shown again: today's file read afresh";
}

TEST(LiveLogView, ItsScrollBarsShowADarkHandleOnAPaleTrack) {
    // The app's own scroll bars, set once for the application, reach this list too.
    QApplication::setStyle(QStringLiteral("Fusion"));
    Fixture f;
    // Row 150 alone is long, which is enough to bring up the horizontal bar that the test needs.
    for (int i = 0; i < 300; ++i)
        f.log.write('I', "line " + std::to_string(i) + (i == 150 ? std::string(400, 'x') : ""));
    LiveLogView view(f.log, nullptr, f.hooks());
    view.resize(520, 280);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    f.loop.runUntilIdle();
    QCoreApplication::processEvents();
    // At the end down the list and at the left across it: the handle at one end, the track beyond.
    QScrollBar* down = view.list()->verticalScrollBar();
    QScrollBar* across = view.list()->horizontalScrollBar();
    ASSERT_TRUE(down->isVisible() && across->isVisible());
    ASSERT_EQ(down->value(), down->maximum());
    ASSERT_EQ(across->value(), 0);
    const QImage downImage = down->grab().toImage();
    const QImage acrossImage = across->grab().toImage();
    struct Case {
        const char* bar;
        QColor thumb;
        QColor track;
    };
    // The handle is sampled 12 pixels from the end where it rests, the bottom or the left, and the
    // track 20 pixels from the opposite end.
    for (const Case& c : {Case{"down", downImage.pixelColor(downImage.width() / 2, downImage.height() - 12),
                               downImage.pixelColor(downImage.width() / 2, 20)},
                          Case{"across", acrossImage.pixelColor(12, acrossImage.height() / 2),
                               acrossImage.pixelColor(acrossImage.width() - 20, acrossImage.height() / 2)}}) {
        SCOPED_TRACE(c.bar);
        // Lightness runs from 0 to 255, so a handle of 120 passes only on a track above 160.
        EXPECT_LT(c.thumb.lightness() + 40, c.track.lightness())
            << "handle " << c.thumb.name().toStdString() << " on track " << c.track.name().toStdString();
    }
}

TEST(LiveLogView, ALineOnItsWayWhenTheViewGoesIsDropped) {
    Fixture f;
    {
        LiveLogView view(f.log, nullptr, f.hooks());
        view.show();
        f.loop.runUntilIdle();
        f.log.write('I', "on its way");
        // The line is now a posted call that nobody has run, and the view ends with it still in
        // the queue.
        EXPECT_EQ(f.loop.pending(), 1u);
    }
    EXPECT_EQ(f.log.listenerCount(), 0u);
    // The queued call runs here without its view; the test passes if it touches nothing that is
    // gone.
    f.loop.runUntilIdle();
}
