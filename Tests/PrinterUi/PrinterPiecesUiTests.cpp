// The Printer tab's pieces offscreen: the relay rows run their check loop only while shown in a
// visible window (a hidden window or another tab stops it), a refresh that changes nothing rebuilds
// no line, the picker row's chosen fill and chip wash as drawn, the firmware line's buttons, and
// the round buttons' names and circular hit areas.
#include "Kit/KitButton.h"
#include "Printer/CloudRows.h"
#include "Printer/FirmwareLine.h"
#include "Printer/ForgetButton.h"
#include "Printer/RenameSheet.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/MainActor.h"
#include "Runtime/ManualClock.h"
#include "Runtime/RunLoop.h"
#include "Text/L10n.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace vantrel {
namespace {

// Drives the relay rows, the picker row, the firmware line and the round buttons as real widgets,
// then checks their counts, texts and pixels. One manual clock stands behind the clock override,
// the run loop and the rows' hooks, so a test moves time by advancing it and runs queued work by
// pumping the loop. The hooks answer from fixed data, and the callbacks raise counters that the
// tests compare after clicks and refreshes.
constexpr std::int64_t nowMs = 1'700'000'000'000;

struct Pieces : ::testing::Test {
    // Members are initialised in this order, so the clock must stand before the override and the
    // loop that take it.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(0, nowMs);
    ClockOverride clockOverride{clock};
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    // Shared with the checks' tasks, which may end after the test.
    std::shared_ptr<std::atomic<int>> checks = std::make_shared<std::atomic<int>>(0);

    void SetUp() override {
        // The texts below are compared in English, and the language is shared by the whole
        // process, so each test sets it afresh.
        L10n::shared().setLanguage("en");
        MainActor::install(loop);
    }
    void TearDown() override {
        // Queued work is run out while this loop is still installed as the main actor; then the
        // shared slot is emptied for the next test.
        loop->runUntilIdle();
        MainActor::install(nullptr);
    }
    CloudRows::Hooks hooks() {
        CloudRows::Hooks h;
        // Whatever serial is asked for gets the same printer, p1, with that serial copied in, so
        // the rows find a joined printer for the chosen serial. The empty last look below means
        // they start without an earlier result.
        h.source.bySerial = [](const std::string& serial) -> std::optional<RemotePrinter> {
            RemotePrinter p;
            p.id = "p1";
            p.serial = serial;
            p.name = "Branch";
            return p;
        };
        h.source.last = [](const std::string&) -> std::optional<RemoteLooks::Look> { return std::nullopt; };
        h.source.link = [](const std::string&) { return RemoteLooks::LinkView{}; };
        // Copies the shared pointer instead of capturing this: a check that ends after the fixture
        // is gone then still has a counter to write to.
        h.source.check = [checks = checks](const RemotePrinter&) {
            ++*checks;
            RemoteCheck c;
            // The stamp stays at nowMs even after a test advances the clock.
            c.at = std::chrono::system_clock::time_point(std::chrono::milliseconds(nowMs));
            return c;
        };
        h.chosen = [] { return std::string("A1B2C3D4E5F6"); };
        h.clock = clock;
        return h;
    }
};

TEST_F(Pieces, TheCheckLoopRunsOnlyWhileShownInAVisibleWindow) {
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    auto* tabs = new QStackedWidget(&window);
    auto* rows = new CloudRows(hooks());
    auto* other = new QWidget();
    // The first widget added becomes the stack's current one, so the rows' tab is the one in front
    // when the window is shown.
    tabs->addWidget(rows);
    tabs->addWidget(other);
    (new QVBoxLayout(&window))->addWidget(tabs);
    EXPECT_FALSE(rows->loop().running());

    window.show();
    EXPECT_TRUE(rows->loop().running());
    EXPECT_EQ(rows->loop().started(), 1) << "the first check at once";

    tabs->setCurrentWidget(other);
    EXPECT_FALSE(rows->loop().running()) << "another tab";
    tabs->setCurrentWidget(rows);
    EXPECT_TRUE(rows->loop().running());

    window.hide();
    EXPECT_FALSE(rows->loop().running()) << "the window closed";
    clock->advance(120000);
    loop->runUntilIdle();
    const int started = rows->loop().started();
    // The bound leaves room for the first show's check and one more on the return to the tab. The
    // two minutes spent hidden may not push the count past that.
    EXPECT_LE(started, 2);
    window.show();
    EXPECT_TRUE(rows->loop().running());
}

TEST_F(Pieces, ARefreshThatChangesNothingRebuildsNoLine) {
    CloudRows rows(hooks());
    const int built = rows.rebuilds();
    EXPECT_EQ(built, 1);
    for (int i = 0; i < 5; ++i)
        rows.refresh();
    EXPECT_EQ(rows.rebuilds(), built);
    // Four lines of two labels each make the 8 below. Counting the child labels as well catches
    // old ones left behind by a refresh, which the rebuild counter alone would not show.
    ASSERT_EQ(rows.lines().size(), 4u);
    EXPECT_EQ(rows.findChildren<QLabel*>().size(), 8u);
}

TEST_F(Pieces, ARowOfLatinNamesReadsRightToLeftInArabic) {
    L10n::shared().setLanguage("ar");
    // Both names are Latin and wrapped in isolates, so the text by itself has no right-to-left
    // character. The same line is built under each language, which shows that the direction comes
    // from makeLine and the language set at that moment.
    const CloudRowsModel::Line server{"x", "\u2068KEL Cloud\u2069 \u00B7 \u2068Frankfurt\u2069", 0xFF000000,
                                      false};
    QWidget parent;
    // The line has both a parent and a unique_ptr. That works because the pointer is declared
    // after the parent and so deletes the line first, which takes it off the parent's child list.
    std::unique_ptr<QWidget> line(CloudRows::makeLine(server, &parent));
    const auto labels = line->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2u);
    // QLabel takes its direction from its text; the pieces sit in isolates, so a mark sets it.
    EXPECT_TRUE(labels[1]->text().isRightToLeft()) << labels[1]->text().toStdString();
    L10n::shared().setLanguage("en");
    std::unique_ptr<QWidget> english(CloudRows::makeLine(server, &parent));
    EXPECT_FALSE(english->findChildren<QLabel*>()[1]->text().isRightToLeft());
}

QImage onWhite(QWidget& w) {
    // Sizing comes first, as the image takes the widget's final size. DrawChildren without the
    // window background flag leaves the white showing wherever the widget paints nothing or paints
    // translucently.
    w.adjustSize();
    QImage image(w.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST_F(Pieces, ThePickerRowAsDrawn) {
    CloudRow::Facts f{"Branch", "A1B2C3D4E5F6", {"3 days left", 0xFF2A2A2A}, true};
    int clicked = 0;
    int forgot = 0;
    // The first callback belongs to the remove button, the second to the row itself.
    CloudRow row(
        f, [&] { ++forgot; }, [&] { ++clicked; });
    row.resize(420, 56);
    const QImage image = onWhite(row);
    EXPECT_EQ(QColor(image.pixel(3, image.height() / 2)), QColor(0xF6, 0xEC, 0xF6)) << "chosen fill";
    EXPECT_EQ(QColor(image.pixel(3, 0)), QColor(Qt::white)) << "1 above the fill";

    CloudChip chip;
    const QImage chipImage = onWhite(chip);
    const QColor wash = chipImage.pixel(chipImage.width() - 3, chipImage.height() / 2);
    // Kel.deep #5E185B at 30/255 over white.
    EXPECT_NEAR(wash.red(), 236, 1);
    EXPECT_NEAR(wash.green(), 228, 1);
    EXPECT_NEAR(wash.blue(), 236, 1);

    // The button sits inside the clickable row, so its click must end there: forgot goes to 1
    // while clicked stays 0.
    QTest::mouseClick(row.forgetButton(), Qt::LeftButton);
    EXPECT_EQ(forgot, 1);
    EXPECT_EQ(clicked, 0);
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(60, 20));
    EXPECT_EQ(clicked, 1);
    EXPECT_EQ(row.forgetButton()->accessibleName().toStdString(), "Remove");
}

TEST_F(Pieces, TheFirmwareLineButtons) {
    FirmwareLineModel::Facts facts;
    facts.serial = "A1B2C3D4E5F6";
    facts.ui.serial = facts.serial;
    facts.ui.phase = FwPhase::downloading;
    facts.ui.pct = 37;
    facts.canCancel = true;
    int cancels = 0;
    int checksAsked = 0;
    FirmwareLine::Ports ports;
    // Hands out a copy of the local facts as they are at the call, so a change made below reaches
    // the line the next time it reads them.
    ports.facts = [&] { return facts; };
    ports.cancel = [&] {
        ++cancels;
        // Cleared inside the callback, as the test calls no refresh after the click: the line has
        // to read its facts again by itself for the button to be gone.
        facts.canCancel = false;
    };
    ports.checkNow = [&] { ++checksAsked; };
    FirmwareLine line(ports, {});
    EXPECT_EQ(line.textLabel()->text().toStdString(), "Downloading 37%");
    ASSERT_NE(line.button(), nullptr);
    EXPECT_EQ(line.checkButton(), nullptr) << "no check while an update runs";
    QTest::mouseClick(line.button(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(line.button(), nullptr) << "the download is decided";

    facts.ui.phase = FwPhase::idle;
    // The optional needs a value before the next line reaches through it; using -> on an empty one
    // is undefined.
    facts.b = BoardInfo{};
    facts.b->firmware = "2.4.0";
    facts.offer = FwOfferKind::upToDate;
    facts.ui.checking = true;
    line.refresh();
    // While a check runs the button stays but is disabled. It is fetched and tested for null again
    // after each refresh rather than kept, because a refresh may add or remove it.
    ASSERT_NE(line.checkButton(), nullptr);
    EXPECT_FALSE(line.checkButton()->isEnabled());
    EXPECT_EQ(line.checkButton()->accessibleName().toStdString(), "Check for a new firmware now");
    facts.ui.checking = false;
    line.refresh();
    ASSERT_NE(line.checkButton(), nullptr);
    QTest::mouseClick(line.checkButton(), Qt::LeftButton);
    EXPECT_EQ(checksAsked, 1);
    EXPECT_EQ(line.textLabel()->text().toStdString(), "2.4.0  \u2713");
}

TEST_F(Pieces, TheRoundButtons) {
    int renames = 0;
    int forgets = 0;
    RenameButton rename([&] { ++renames; });
    ForgetButton forget([&] { ++forgets; });
    EXPECT_EQ(rename.accessibleName().toStdString(), "Rename printer");
    EXPECT_EQ(rename.toolTip().toStdString(), "Rename printer");
    EXPECT_EQ(forget.accessibleName().toStdString(), "Stop using this printer");
    EXPECT_TRUE(forget.toolTip().isEmpty());
    // QTest sends the click straight to the widget, corner or not, so it is the button's own hit
    // test that has to turn this one down.
    QTest::mouseClick(&rename, Qt::LeftButton, {}, QPoint(1, 1)); // outside the circle
    EXPECT_EQ(renames, 0);
    QTest::mouseClick(&rename, Qt::LeftButton, {}, QPoint(12, 12));
    QTest::mouseClick(&forget, Qt::LeftButton, {}, QPoint(12, 12));
    EXPECT_EQ(renames, 1);
    EXPECT_EQ(forgets, 1);
}

} // namespace
} // namespace vantrel
