// The status screen offscreen: the hero card and the queue for each kind of state, with pixel probes
// and the parts in their order; the wide and narrow layouts; the buttons reaching their actions.
#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/KitFont.h"
#include "Pictures/PrinterHero.h"
#include "Status/FileButton.h"
#include "Status/ProgressRow.h"
#include "Status/StatusGeometry.h"
#include "Status/StatusQueue.h"
#include "Status/StatusScreen.h"
#include "StatusLogic/StatusLogic.h"
#include "Text/Counts.h"
#include "Text/L10n.h"

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

// A fixed clock for the screen, so that a moving bar has the same phase in each run. It lies 1800
// s after the moment where ProgressBar::phase is checked to be -1 below.
constexpr double still = 978307200.0 + 1800.0;

bool near(const QColor& a, const QColor& b, int tolerance = 12) {
    // Red, green and blue must each be within the tolerance; alpha is not compared.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Whether some pixel of `image` inside `area` has `colour`.
bool anyPixel(const QImage& image, QRect area, const QColor& colour, int tolerance = 18) {
    // Clipping keeps pixelColor inside the image. If nothing of the area is left, bottom is less
    // than top, the loops do not run and the answer is false.
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near(image.pixelColor(x, y), colour, tolerance))
                return true;
    return false;
}

// The cancel id is not set here, so a row made from this line has no cancel button until a test
// gives it one.
QueueLine line(std::int64_t n, std::string who, std::string name, std::int64_t pages, bool mine) {
    QueueLine l;
    l.n = n;
    l.who = std::move(who);
    l.name = std::move(name);
    l.pages = pages;
    l.mine = mine;
    l.tag = "Waiting";
    return l;
}

StatusModel model(HeroMode mode) {
    StatusModel m;
    m.mode = mode;
    m.accent = StatusLogic::accentOf(mode);
    m.title = "Title of the state";
    // Two left facts and one right fact: tests that count the fact views start from these three.
    m.factsLeft = {{"Printer", "Studio", std::nullopt}, {"Wi-Fi", "Office", std::nullopt}};
    m.factsRight = {{"USB cable", "A1B2C3D4E5F6", std::nullopt}};
    return m;
}

struct Screen {
    // Declared before the screen so that it is built first and destroyed last, because the
    // screen's actions append to it. They capture this, so a Screen must stay where it was
    // created.
    std::vector<std::string> calls;
    StatusScreen screen{
        StatusScreen::Actions{
            .onCancel = [this](const std::string& id) { calls.push_back("cancel " + id); },
            .onPrintFile = [this] { calls.push_back("file"); },
            .onContinue = [this](const std::string& id) { calls.push_back("continue " + id); },
            .onTrayOk = [this] { calls.push_back("tray"); },
        },
        [] { return still; }};

    explicit Screen(const StatusModel& m, int width = 760, int height = 500) {
        // This sets English whatever language was chosen before, so a test in another language has
        // to choose it again after building its Screen.
        L10n::shared().setLanguage("en", {});
        screen.resize(width, height);
        screen.setModel(m);
        screen.show();
        // The window must be exposed before isVisible and the pixel probes mean anything. Pending
        // layout events then run, and the model is set again on a screen that has its real size.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&screen));
        QApplication::processEvents();
        screen.setModel(m);
    }
    QImage image() { return screen.grab().toImage(); }
    // Gives the widget's rectangle in the screen's coordinates, the same ones image() is drawn in.
    // It also lets widgets with different parents be compared by position; w must lie inside the
    // screen.
    QRect in(QWidget* w) { return QRect(w->mapTo(&screen, QPoint(0, 0)), w->size()); }
};

TEST(StatusScreen, titleColourFollowsTheMode) {
    const HeroMode modes[] = {HeroMode::ready,     HeroMode::receiving, HeroMode::printing, HeroMode::waiting,
                              HeroMode::attention, HeroMode::error,     HeroMode::offline};
    for (HeroMode mode : modes) {
        Screen s(model(mode));
        const QColor want = Kel::colorFromHex(StatusGeometry::titleColor(mode));
        EXPECT_EQ(s.screen.title()->color(), want);
        // The title is drawn with smoothed edges that blend into the card, so the probe looks for
        // one close pixel anywhere in the title instead of a fixed point.
        EXPECT_TRUE(anyPixel(s.image(), s.in(s.screen.title()), want, 24)) << static_cast<int>(mode);
    }
}

TEST(StatusScreen, printingShowsTheFillAgainstTheTrackAndCancels) {
    StatusModel m = model(HeroMode::printing);
    m.showBar = true;
    m.fraction = 0.4;
    m.pagesText = "2/5 pages";
    m.cancelId = "job-1";
    Screen s(m);
    ProgressBar* bar = s.screen.progress()->bar();
    ASSERT_TRUE(s.screen.progress()->isVisible());
    EXPECT_NEAR(bar->fillWidth(), bar->width() * 0.4, 0.01);
    EXPECT_LE(s.screen.progress()->width(), 540);
    const QImage image = bar->grab().toImage();
    const QColor accent = Kel::colorFromHex(m.accent);
    const int mid = image.height() / 2;
    // The probes sit at half height, one 3 pixels before the end of the fill and one well beyond
    // it. In a bar 500 wide the fill ends at 200, so they fall at 197 and 350.
    EXPECT_TRUE(near(image.pixelColor(static_cast<int>(bar->width() * 0.4) - 3, mid), accent, 20))
        << "the fill";
    EXPECT_FALSE(near(image.pixelColor(static_cast<int>(bar->width() * 0.7), mid), accent, 40))
        << "the track";
    EXPECT_TRUE(s.screen.progress()->pages()->isVisible());
    EXPECT_FALSE(bar->frameTimerActive()) << "a still bar costs no frames";
    // The click is delivered before mouseClick returns, so the call is already in the list on the
    // next line.
    QTest::mouseClick(s.screen.progress()->cancel(), Qt::LeftButton);
    EXPECT_EQ(s.calls, (std::vector<std::string>{"cancel job-1"}));
    // No page text: the bar takes its room; no cancel id: no button.
    m.pagesText.clear();
    m.cancelId.reset();
    s.screen.setModel(m);
    // isVisibleTo asks whether the widget would show along with the screen, so it reports the
    // widget's own hidden state and not that of the window.
    EXPECT_FALSE(s.screen.progress()->pages()->isVisibleTo(&s.screen));
    EXPECT_FALSE(s.screen.progress()->cancel()->isVisibleTo(&s.screen));
}

TEST(StatusScreen, indeterminateFillsTheWholeTrackFaintlyAndMovesOnlyWhileShown) {
    StatusModel m = model(HeroMode::receiving);
    m.showBar = true;
    m.indeterminate = true;
    // The fraction must be ignored while the bar is indeterminate: the fill is the whole width,
    // not a tenth of it.
    m.fraction = 0.1;
    m.barMoving = true;
    Screen s(m);
    ProgressBar* bar = s.screen.progress()->bar();
    EXPECT_DOUBLE_EQ(bar->fillWidth(), bar->width());
    EXPECT_TRUE(bar->frameTimerActive());
    s.screen.hide();
    // The bar learns that it is hidden from its events, so they are handled before the timer is
    // checked.
    QApplication::processEvents();
    EXPECT_FALSE(bar->frameTimerActive());
    m.indeterminate = false;
    m.fraction = 0;
    m.barMoving = false;
    s.screen.show();
    s.screen.setModel(m);
    EXPECT_DOUBLE_EQ(bar->fillWidth(), 0);
    EXPECT_DOUBLE_EQ(ProgressBar::phase(978307200.0), -1);
    // 0.45 s moves the phase by 0.5, so a run from -1 to 1 takes 1.8 s. 2.7 s is one such run and
    // 0.9 s more, which is half way through the next, at phase 0.
    EXPECT_NEAR(ProgressBar::phase(978307200.0 + 0.45), -0.5, 1e-6);
    EXPECT_NEAR(ProgressBar::phase(978307200.0 + 2.7), 0, 1e-6); // one whole cycle later
}

TEST(StatusScreen, heldShowsTheHoldLineAndBothButtonsInOrder) {
    StatusModel m = model(HeroMode::attention);
    m.sub = "Load paper";
    m.hold = "On hold – job from you";
    m.continueId = "job-2";
    m.trayGate = true;
    Screen s(m);
    EXPECT_TRUE(s.screen.hold()->isVisible());
    EXPECT_TRUE(s.screen.buttons()->isVisible());
    // The two buttons share the row, so their x can be compared directly. The lines below have
    // their tops mapped to the screen first.
    EXPECT_LT(s.screen.continueButton()->x(), s.screen.trayButton()->x());
    EXPECT_LT(s.in(s.screen.title()).top(), s.in(s.screen.hint()).top());
    EXPECT_LT(s.in(s.screen.hint()).top(), s.in(s.screen.hold()).top());
    EXPECT_LT(s.in(s.screen.hold()).top(), s.in(s.screen.buttons()).top());
    EXPECT_TRUE(anyPixel(s.image(), s.in(s.screen.hold()), Kel::amberText(), 30));
    QTest::mouseClick(s.screen.continueButton(), Qt::LeftButton);
    QTest::mouseClick(s.screen.trayButton(), Qt::LeftButton);
    EXPECT_EQ(s.calls, (std::vector<std::string>{"continue job-2", "tray"}));

    // The failure line is switched by its own call and is not part of the model.
    s.screen.setTrayFailed(true);
    EXPECT_TRUE(s.screen.trayFailedLine()->isVisible());
    EXPECT_EQ(s.screen.trayFailedLine()->text().toStdString(), L10n::t("tray.failed"));
    s.screen.setTrayFailed(false);
    EXPECT_FALSE(s.screen.trayFailedLine()->isVisible());

    // Neither: the row is gone; an empty but present hold still takes its row.
    m.continueId.reset();
    m.trayGate = false;
    // The hold is optional, so an empty text differs from none and keeps its row. The hint is a
    // plain text, and clearing it hides it.
    m.hold = "";
    m.sub.clear();
    s.screen.setModel(m);
    EXPECT_FALSE(s.screen.buttons()->isVisibleTo(&s.screen));
    EXPECT_TRUE(s.screen.hold()->isVisibleTo(&s.screen));
    EXPECT_FALSE(s.screen.hint()->isVisibleTo(&s.screen));
}

TEST(StatusScreen, queueRowsInOrderMineTintedMoreAndPages) {
    StatusModel m = model(HeroMode::printing);
    // Each line covers a case: a name with one page, no name with several pages, and zero pages,
    // which leaves the second line empty.
    m.queue = {line(1, "you", "Report.pdf", 1, true), line(2, "mai", "", 12, false),
               line(3, "tran", "x", 0, false)};
    m.queue[0].cancelId = "job-1";
    m.queue[1].cancelId = "job-9";
    // The second row has a cancel id, so its button exists but is disabled; the third has no id
    // and gets no button at all.
    m.queue[1].canceling = true;
    m.more = 3;
    Screen s(m, 760, 700);
    QueueList* list = s.screen.queueList();
    ASSERT_FALSE(list->empty());
    const auto rows = list->rows();
    ASSERT_EQ(rows.size(), 3U);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->line().n, static_cast<std::int64_t>(i + 1));
        if (i > 0) {
            EXPECT_GT(rows[i]->y(), rows[i - 1]->y());
        }
    }
    EXPECT_EQ(rows[0]->secondLine().toStdString(), "1 page");
    EXPECT_EQ(rows[1]->secondLine().toStdString(), "12 pages");
    EXPECT_TRUE(rows[2]->secondLine().isEmpty());
    EXPECT_EQ(rows[1]->firstLine().toStdString(), "mai") << "no name: no separator";
    EXPECT_EQ(rows[0]->firstLine().toStdString(), "you  \u2014  Report.pdf");
    EXPECT_TRUE(rows[0]->cancel()->isEnabled());
    EXPECT_FALSE(rows[1]->cancel()->isEnabled()) << "a cancel under way";
    EXPECT_EQ(rows[2]->cancel(), nullptr);
    const QImage mine = rows[0]->grab().toImage();
    const QImage other = rows[2]->grab().toImage();
    // The probe is 3 pixels below the top edge at mid width, above the text, so it reads the row's
    // background.
    EXPECT_TRUE(near(mine.pixelColor(mine.width() / 2, 3), Kel::tint(), 3));
    EXPECT_EQ(other.pixelColor(other.width() / 2, 3), QColor(Qt::white));
    EXPECT_TRUE(list->moreLabel()->isVisibleTo(list));
    EXPECT_EQ(list->moreLabel()->text().toStdString(), "+ 3 more");
    EXPECT_TRUE(s.screen.queueHeader()->badge()->isVisibleTo(&s.screen));
    // The badge counts the rows shown and the rest together: 3 + 3 = 6.
    EXPECT_EQ(s.screen.queueHeader()->badge()->text().toStdString(), "6");
    QTest::mouseClick(rows[0]->cancel(), Qt::LeftButton);
    EXPECT_EQ(s.calls, (std::vector<std::string>{"cancel job-1"}));

    // Only "more": the list with the one line; nothing: the empty state and no badge.
    m.queue.clear();
    s.screen.setModel(m);
    EXPECT_FALSE(list->empty());
    EXPECT_TRUE(list->rows().empty());
    m.more = 0;
    s.screen.setModel(m);
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(list->emptyLabel()->text().toStdString(), "No jobs waiting.");
    EXPECT_FALSE(s.screen.queueHeader()->badge()->isVisibleTo(&s.screen));
}

TEST(StatusScreen, outsideTextsArePlainOneLineAndElided) {
    StatusModel m = model(HeroMode::printing);
    // The texts carry markup, a line break, an escape sequence, a mark that reverses the reading
    // direction and a name of 10000 letters, to show that outside text is laid out as one plain
    // line.
    QueueLine evil = line(1, "<b>bold</b>\n\x1b[31m", std::string(10000, 'N') + "\u202Egnp.exe", 3, false);
    evil.tag = "<i>tag</i>";
    m.queue = {evil};
    m.title = "<h1>big</h1>";
    m.factsLeft = {{"Printer", std::string(10000, 'W'), std::nullopt}};
    Screen s(m);
    const auto rows = s.screen.queueList()->rows();
    ASSERT_EQ(rows.size(), 1U);
    const QString first = rows[0]->firstLine();
    // The tags stay as literal characters, which shows that the text is not read as rich text.
    EXPECT_TRUE(first.startsWith("<b>bold</b>"));
    EXPECT_FALSE(first.contains(QChar(0x202E)));
    EXPECT_FALSE(first.contains('\n'));
    // Measured in the font the first line is expected to use: the text must already be cut to fit,
    // as a clipped label would still return the long string.
    EXPECT_LE(QFontMetricsF(KitFont::font(13.5, QFont::DemiBold)).horizontalAdvance(first), rows[0]->width());
    EXPECT_EQ(s.screen.title()->text().toStdString(), "<h1>big</h1>");
    EXPECT_LE(s.screen.height(), 500) << "the layout holds";
    for (FactView* fact : s.screen.factViews())
        EXPECT_LE(fact->width(), 210);
}

TEST(StatusScreen, wideFrom520NarrowBelowWithTheFactsGridLast) {
    StatusModel m = model(HeroMode::ready);
    // Without left facts the grid's first cell is empty, which the position check on the narrow
    // screen relies on.
    m.factsLeft.clear();
    m.factsRight = {{"USB cable", "A1", std::nullopt}, {"Second", "B2", std::nullopt}};
    Screen wide(m, 520, 600);
    EXPECT_FALSE(wide.screen.narrow());
    EXPECT_FALSE(wide.screen.factsGrid()->isVisibleTo(&wide.screen));
    EXPECT_EQ(wide.screen.factViews().size(), 2U) << "both right facts beside the picture";

    // One pixel under the limit of 520, so the two screens differ in nothing but the side of the
    // limit they fall on.
    Screen narrow(m, 519, 600);
    EXPECT_TRUE(narrow.screen.narrow());
    EXPECT_TRUE(narrow.screen.factsGrid()->isVisibleTo(&narrow.screen));
    const auto facts = narrow.screen.factViews();
    // gridCells pairs only the first right fact, so "Second" has no view here although the wide
    // layout shows both.
    ASSERT_EQ(facts.size(), 1U) << "only the first right fact in the grid";
    EXPECT_EQ(facts[0]->fact().label, "USB cable");
    EXPECT_GT(facts[0]->mapTo(narrow.screen.factsGrid(), QPoint(0, 0)).x(), 10) << "beside an empty cell";
    EXPECT_GT(narrow.in(narrow.screen.factsGrid()).top(), narrow.in(narrow.screen.title()).top());
}

TEST(StatusScreen, narrowPictureSizeAndInset) {
    Screen at500(model(HeroMode::ready), 500, 600);
    QRect hero = at500.screen.hero()->geometry();
    // A screen of 500 leaves a card of 470, and the picture's 248.5 rounds to 249 whole pixels.
    // Its slot starts at 90.75, rounded to 91.
    EXPECT_EQ(hero.size(), QSize(249, 142));
    const QRect slot(at500.screen.hero()->parentWidget()->geometry());
    EXPECT_EQ(slot.x(), 91); // 90.75
    Screen at300(model(HeroMode::ready), 300, 600);
    EXPECT_EQ(at300.screen.hero()->parentWidget()->geometry().x(), 0);
    EXPECT_EQ(at300.screen.hero()->width(), 193); // 192.7
}

TEST(StatusScreen, fileButtonAndRelayLine) {
    StatusModel m = model(HeroMode::ready);
    m.cloud = true;
    m.factsLeft = {{"Connection", "KEL Cloud  \u00B7  Slow", Palette::busy}};
    Screen s(m);
    FileButton* file = s.screen.fileButton();
    EXPECT_EQ(file->text().toStdString(), "Print a file");
    EXPECT_EQ(file->height(), 40);
    // x is the button's left edge, so the whole button lies in the right half in this left to
    // right layout.
    EXPECT_GT(file->x(), s.screen.card()->width() / 2) << "at the top trailing corner";
    QTest::mouseClick(file, Qt::LeftButton);
    EXPECT_EQ(s.calls, (std::vector<std::string>{"file"}));
    EXPECT_TRUE(s.screen.hero()->facts().cloud);
    // Only cloud is set on the model, yet the picture is told both cloud and remote.
    EXPECT_TRUE(s.screen.hero()->facts().remote);
    const auto facts = s.screen.factViews();
    // One left fact set here and the one right fact from model(); the left one comes first, so
    // index 0 is the connection line.
    ASSERT_EQ(facts.size(), 2U);
    EXPECT_TRUE(anyPixel(facts[0]->grab().toImage(), facts[0]->rect(), Kel::busy(), 30));
    EXPECT_EQ(facts[0]->labelText().toStdString(), "CONNECTION");
}

// Facts that change while the screen shows (the relay line's health, a printer's new name) show at
// once, beside the picture and in the narrow grid alike.
TEST(StatusScreen, factsThatChangeWhileShownAreShown) {
    for (const int width : {760, 500}) {
        SCOPED_TRACE(width);
        // The screen is first shown with the default facts, so the next model has to replace fact
        // views in a window that is already visible.
        Screen s(model(HeroMode::ready), width, 600);
        StatusModel m = model(HeroMode::printing);
        m.factsRight = {{"Connection", "KEL Cloud  \u00B7  Printing", 0xFF1F7A34}};
        s.screen.setModel(m);
        QApplication::processEvents();
        const auto facts = s.screen.factViews();
        ASSERT_EQ(facts.size(), 3U);
        // isVisible is used and not isVisibleTo, because Qt leaves a child added to a visible
        // parent hidden until it is shown.
        for (FactView* fact : facts)
            EXPECT_TRUE(fact->isVisible()) << fact->fact().label;
        // Looked up by label, so the check does not depend on where each layout places the fact.
        const auto line = std::find_if(facts.begin(), facts.end(),
                                       [](FactView* f) { return f->fact().label == "Connection"; });
        ASSERT_NE(line, facts.end());
        EXPECT_TRUE(anyPixel(s.image(), s.in(*line), QColor(0x1F, 0x7A, 0x34), 30));
    }
}

} // namespace
} // namespace vantrel

namespace vantrel {
namespace {

// A hint of two lines with the tray button and its failure line, at the height the window leaves
// the screen (620 less the header and the tabs): the hint keeps every line it needs, and so does
// the hold line.
TEST(StatusScreen, aLongHintAndHoldKeepTheirLinesAtTheWindowsHeight) {
    // The texts below are fetched before the Screen is built, so its constructor would set the
    // language too late for them.
    L10n::shared().setLanguage("en", {});
    StatusModel m = model(HeroMode::attention);
    m.sub = L10n::t("hint.tray");
    m.hold = L10n::t("hint.flip");
    m.trayGate = true;
    Screen s(m, 760, 620 - 86 - 36);
    // The failure line takes height from the same 498 pixels, which makes the squeeze on the hint
    // and the hold as hard as it gets.
    s.screen.setTrayFailed(true);
    QApplication::processEvents();
    for (TextBlock* block : {s.screen.hint(), s.screen.hold()}) {
        // The font is asked for at the block's present width, so that the line height matches the
        // text as it is drawn now.
        const QFontMetricsF metrics(block->fontFor(block->width()));
        // Makes sure the text really wraps; with a single line the height check after it would
        // show little.
        EXPECT_GT(block->heightForWidth(block->width()), 2 * metrics.lineSpacing()) << "two lines";
        EXPECT_GE(block->height(), block->heightForWidth(block->width()));
    }
}

// A job of this computer's waiting in the queue: its row and its Cancel button are whole in every
// language and state at the window's size; where the card leaves too little room the page scrolls
// to them, and only then.
TEST(StatusScreen, theFirstQueueRowStaysWholeInEveryLanguageAndState) {
    // This gives 480 pixels, 18 less than the 498 in the test above.
    constexpr int height = 620 - 86 - 54; // the main window less its header and tabs, with room to spare
    enum class State { ready, printing, held, heldTrayFailed };
    for (const auto& language : L10n::languages) {
        for (State state : {State::ready, State::printing, State::held, State::heldTrayFailed}) {
            // Set before the model is filled, since each L10n::t call below returns text in the
            // language of that moment.
            L10n::shared().setLanguage(language.code, {});
            SCOPED_TRACE(std::string(language.code) + " state " + std::to_string(static_cast<int>(state)));
            // Both held states use the attention mode; they differ only in the tray failure line,
            // which is switched on after the model is set.
            StatusModel m = model(state == State::ready      ? HeroMode::ready
                                  : state == State::printing ? HeroMode::printing
                                                             : HeroMode::attention);
            m.title = L10n::t(state == State::ready ? "state.ready" : "state.paper");
            if (state == State::printing) {
                m.title = L10n::t("status.live.printing.you");
                m.sub = L10n::t("status.job.of.you") + " \u2014 Quarterly report.pdf";
                m.showBar = true;
                m.fraction = 0.4;
                m.pagesText = Counts::pagesOf(2, 5);
                m.cancelId = "job-1";
            } else if (state != State::ready) {
                m.sub = L10n::t("hint.paper");
                m.hold = L10n::t("status.live.held.you");
                m.continueId = "job-1";
                m.trayGate = true;
            }
            QueueLine mine = line(1, L10n::t("status.job.of.you"), "Quarterly report.pdf", 5, true);
            // With a cancel id the row has its button, so the row measured below is the full one.
            mine.cancelId = "job-2";
            m.queue = {mine};
            Screen s(m, 760, height);
            // Building the Screen went back to English. The language is chosen again and the model
            // set once more, so the screen's own words are in the tested language as well.
            L10n::shared().setLanguage(language.code, {});
            // The direction is set on the screen itself, so languages written from right to left
            // are measured in their mirrored layout.
            s.screen.setLayoutDirection(L10n::rightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
            s.screen.setModel(m);
            s.screen.setTrayFailed(state == State::heldTrayFailed);
            QApplication::processEvents();

            const auto rows = s.screen.queueList()->rows();
            ASSERT_EQ(rows.size(), 1u);
            QWidget* viewport = s.screen.queueList()->scroll()->viewport();
            // The row is mapped to the list's viewport, and contains needs all of it inside, so a
            // row cut off at the bottom fails.
            const QRect row(rows[0]->mapTo(viewport, QPoint(0, 0)), rows[0]->size());
            EXPECT_TRUE(viewport->rect().contains(row))
                << "row " << row.y() << "+" << row.height() << " in a list " << viewport->height() << " high";
            // A row squeezed below the height it asks for could still lie inside the viewport, so
            // its height is checked separately.
            EXPECT_GE(row.height(), rows[0]->sizeHint().height());
            // The page holds the whole list, within reach of its scroll bar.
            QWidget* page = s.screen.page()->widget();
            // Measured against the page inside the scroll area and not against the window, so a
            // list below the visible part passes as long as the page reaches it.
            const QRect list(s.screen.queueList()->mapTo(page, QPoint(0, 0)), s.screen.queueList()->size());
            EXPECT_LE(list.bottom(), page->height());
            // Only the ready state, with no hint, hold, bar or buttons, is sure to fit; a maximum
            // of 0 means there is nothing to scroll. The other states may scroll.
            if (state == State::ready) {
                EXPECT_EQ(s.screen.page()->verticalScrollBar()->maximum(), 0) << "room enough: no scrolling";
            }
        }
    }
    // The language is shared by the whole process, so tests that run later find English again.
    L10n::shared().setLanguage("en", {});
}

} // namespace
} // namespace vantrel
