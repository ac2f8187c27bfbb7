// The header button, the panel card and the three panels offscreen: badge colours and texts, the card's
// height and its blank areas taking clicks, an unread notice on `Kel.tint` and its click, the revealed
// group's flash on a manual clock, and the language rows (mark, pick, every name drawn with real glyphs).
#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/KitFont.h"
#include "Panels/BellPanel.h"
#include "Panels/BellRows.h"
#include "Panels/HeaderButton.h"
#include "Panels/JobsPanel.h"
#include "Panels/LangPanel.h"
#include "Support/TempDir.h"
#include "Text/Bidi.h"
#include "Text/L10n.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QRawFont>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>
#include <fstream>
#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// Declared ahead of the widgets in a test. Locals are destroyed in reverse order, so those widgets
// are gone before the language goes back to English.
struct Language {
    explicit Language(const char* code) { L10n::shared().setLanguage(code, {}); }
    ~Language() { L10n::shared().setLanguage("en", {}); }
};

// Compares each channel on its own and ignores alpha. The tolerance is a difference in steps of 0
// to 255, so 6 lets through small rounding and blending differences.
bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Whether any pixel of `image` inside `area` is close to `color`.
bool holds(const QImage& image, const QRect& area, const QColor& color, int tolerance = 6) {
    // The area is clipped to the image first, since `pixelColor` needs valid coordinates. `bottom`
    // and `right` of a `QRect` are the last pixels inside it, hence `<=`; an empty area runs no
    // loop and gives false.
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x)
            if (near(image.pixelColor(x, y), color, tolerance))
                return true;
    return false;
}

// The children of `w` of type T (the widgets have no meta-object of their own, so findChildren
// cannot tell them apart).
template <class T> std::vector<T*> kids(QWidget& w) {
    // Searches at any depth and goes by the C++ type, so objects of derived classes are found too.
    // The widget itself is not among the results.
    std::vector<T*> found;
    for (auto* child : w.findChildren<QWidget*>())
        if (auto* t = dynamic_cast<T*>(child))
            found.push_back(t);
    return found;
}

QImage grab(QWidget& w) {
    // Renders the widget with its children, even if it was never shown. Using widget coordinates
    // as pixel positions, as the tests do, relies on a device pixel ratio of 1.
    return w.grab().toImage();
}

// White under `color` at `alpha`.
QColor over(const QColor& color, double alpha) {
    // Blends each channel with 255. For the amber 0xE88A1A at 0.33, red is 232 * 0.33 + 255 * 0.67
    // = 247.4, so 247; green comes to 216 and blue to 179.
    auto mix = [&](int c) { return static_cast<int>(std::lround(c * alpha + 255 * (1 - alpha))); };
    return QColor(mix(color.red()), mix(color.green()), mix(color.blue()));
}

} // namespace

TEST(HeaderButton, BadgesAndGlyphs) {
    struct Case {
        Panel kind;
        std::int64_t count;
        QColor badge;
        QString text;
    };
    const QColor red = Kel::colorFromHex(0xFFE53935);
    // Zero and negative counts show no badge, 9 is the last number written out, and anything
    // larger in the table is `9+`, which keeps the badge small even for 250.
    const std::vector<Case> cases{
        {Panel::bell, 0, red, {}},
        {Panel::bell, -3, red, {}},
        {Panel::bell, 9, red, "9"},
        {Panel::bell, 10, red, "9+"},
        {Panel::jobs, 250, Kel::busy(), "9+"},
        {Panel::jobs, 1, Kel::colorFromHex(0xFF8A808C), "1"},
    };
    for (const auto& c : cases) {
        HeaderButton button(c.kind, c.count, c.badge, 30, {});
        EXPECT_EQ(HeaderButton::badgeText(c.count), c.text) << c.count;
        // The widget is larger than its 30-pixel square to leave room for the badge: 38 wide and
        // 37 high. The size is the same without a badge, so a header does not shift when a count
        // appears.
        EXPECT_EQ(button.size(), QSize(30 + 4 + 4, 30 + 4 + 3));
        const QImage image = grab(button);
        const QRectF badge = button.badgeRect();
        if (c.text.isEmpty()) {
            EXPECT_TRUE(badge.isNull());
            EXPECT_FALSE(holds(image, image.rect(), c.badge, 20)) << "no badge for " << c.count;
            continue;
        }
        EXPECT_GE(badge.width(), 16);
        // `badgeRect` is a `QRectF`, whose right edge is left plus width. It therefore equals the
        // widget's width exactly, without the off-by-one of `QRect`.
        EXPECT_EQ(badge.right(), button.width()) << "4 past the square's trailing edge";
        EXPECT_EQ(badge.top(), 0) << "3 above the square";
        // The badge's fill between its text and its rim.
        EXPECT_TRUE(
            near(image.pixelColor(static_cast<int>(badge.center().x()), static_cast<int>(badge.top()) + 3),
                 c.badge))
            << c.count;
        // The face: white, the glyph in `Kel.deep` at the centre region.
        const QRectF face = button.faceRect();
        // Four pixels in from the edge at half height the face is plain, clear of the glyph in the
        // middle.
        EXPECT_TRUE(
            near(image.pixelColor(static_cast<int>(face.left()) + 4, static_cast<int>(face.center().y())),
                 Qt::white));
        // The inset of 8 leaves the inner part of the face, so the badge and rim cannot supply the
        // colour. The wide tolerance allows for thin, antialiased strokes.
        EXPECT_TRUE(holds(image, face.adjusted(8, 8, -8, -8).toRect(), Kel::deep(), 30));
    }
    Language english("en");
    EXPECT_EQ(HeaderButton(Panel::lang, 0, Qt::red, 30, {}).accessibleName(),
              QString::fromStdString(L10n::t("bell.title")));
    EXPECT_EQ(HeaderButton(Panel::jobs, 0, Qt::red, 30, {}).accessibleName(),
              QString::fromStdString(L10n::t("jobs.title")));
    // Only the square takes clicks: the badge's corner beyond it does not.
    int clicks = 0;
    // The corner at (37, 0) is inside the widget, so Qt delivers that click. The button itself has
    // to refuse it by comparing the position with its square.
    HeaderButton button(Panel::bell, 5, Qt::red, 30, [&] { ++clicks; });
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.faceRect().center().toPoint());
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(button.width() - 1, 0));
    EXPECT_EQ(clicks, 1);
}

TEST(PanelShell, ShortBodiesMakeShortCardsAndBlankAreasTakeClicks) {
    Language english("en");
    NoticeCenter bell([](const std::string&) { return std::string("Office"); });
    {
        // The inner scope ends this panel before the next part. 400 is the full width, while 500
        // is only an upper limit for the body, which a short list must not fill.
        BellPanel empty(bell, 400, 500, {}, 1);
        EXPECT_EQ(empty.width(), 400);
        EXPECT_LT(empty.height(), 120) << "just tall enough for the heading and 'Nothing new.'";
        EXPECT_EQ(kids<LinkButton>(empty).size(), 0u) << "no heading actions";
    }
    // Forty rows overflow: the body stops at maxHeight and scrolls.
    auto jobs = std::vector<std::shared_ptr<JobRecord>>{};
    // Adding `i` to 100000 keeps the ids distinct and of equal length.
    for (int i = 0; i < 40; ++i) {
        auto j =
            std::make_shared<JobRecord>("20231115T090700000-" + std::to_string(100000 + i), "doc.pdf", 0);
        j->setPrinterSerial("A1B2C3D4E5F6");
        jobs.push_back(j);
    }
    const auto groups = JobGroups::build(jobs, "A1B2C3D4E5F6", [](const std::string&) { return "Office"; });
    JobsPanel panel(groups, {}, 440, 300, std::nullopt, {});
    // The scroll area stops at the limit, while the widget inside it keeps its full height. The
    // second check shows that there is something to scroll.
    EXPECT_EQ(panel.body()->height(), 300);
    EXPECT_GT(panel.body()->widget()->height(), 300);

    // A click on the card's blank corner is taken by the card, not passed on behind it.
    QWidget window;
    window.resize(600, 600);
    int behind = 0;
    // Counts the presses that reach it. Qt hands a mouse press that a widget ignores to its
    // parent, so a card that did not accept the click would raise this count.
    class Behind : public QWidget {
    public:
        Behind(int& count, QWidget* parent) : QWidget(parent), count_(count) {}

    protected:
        void mousePressEvent(QMouseEvent*) override { ++count_; }

    private:
        int& count_;
    };
    // The window owns the layer and the layer owns the card, so both are deleted with the window
    // and need no `delete`. The card must be a child of the layer for an ignored press to arrive
    // there.
    auto* layer = new Behind(behind, &window);
    layer->setGeometry(window.rect());
    auto* card = new BellPanel(bell, 400, 300, {}, 1, layer);
    card->move(50, 50);
    window.show();
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() - 3, card->height() - 3));
    EXPECT_EQ(behind, 0);
    // A control: a click beside the card does reach the layer, so the zero above is not due to a
    // counter that never moves.
    QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(10, 580));
    EXPECT_EQ(behind, 1);
}

TEST(PanelTitle, UpperCasesInTheLanguagesLocale) {
    Language english("en");
    EXPECT_EQ(PanelTitle("Jobs on this computer").text(), "JOBS ON THIS COMPUTER");
    // The accented letters need Unicode case mapping; a conversion limited to ASCII would leave
    // `ế` and `ệ` in lower case.
    EXPECT_EQ(PanelTitle("Tiếng việt").text(), "TIẾNG VIỆT");
}

TEST(BellPanel, UnreadRowsAreTintedAndAClickOpensTheJobsOfAnOpenMatter) {
    Language english("en");
    // Both panels below draw on this one center, so what a click changes in the first must be
    // visible in the second. The fixed clock keeps the notice's time independent of the run.
    NoticeCenter bell([](const std::string&) { return std::string("Office"); });
    bell.now = [] { return std::int64_t{1'700'039'220'000}; };
    auto job = std::make_shared<JobRecord>("20231115T090700000-abcdef", "report.pdf", 0);
    job->setPrinterSerial("A1B2C3D4E5F6");
    job->setState(JobState::printing);
    // The job is reported twice, first printing normally and then with paper out. Together the two
    // reports leave exactly one notice.
    bell.onJob(*job);
    job->setStateKey("state.paper");
    bell.onJob(*job); // needs a hand: open
    ASSERT_EQ(bell.all().size(), 1u);
    std::vector<std::string> opened;
    BellPanel panel(
        bell, 400, 500, [&](const std::string& serial) { opened.push_back(serial); }, 1);
    panel.show();
    auto rows = kids<BellRow>(panel);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(kids<LinkButton>(panel).size(), 1u) << "Mark all as read; nothing to clear";
    // Below the row's texts, inside its rounded background.
    auto under = [](QWidget& panel, QWidget* row) {
        // Grabs the whole panel, not the row, so that the background behind the row is included.
        // The point is in the middle, 3 pixels above the row's bottom, mapped into panel
        // coordinates.
        return grab(panel).pixelColor(row->mapTo(&panel, QPoint(row->width() / 2, row->height() - 3)));
    };
    // The tolerance is tight so that a pale tint cannot pass for the white expected once the
    // notice is read.
    EXPECT_TRUE(near(under(panel, rows[0]), Kel::tint(), 1));
    // One click does two things: it marks the notice as read in the center and hands the printer's
    // serial to the callback.
    QTest::mouseClick(rows[0], Qt::LeftButton, {}, QPoint(rows[0]->width() / 2, 10));
    EXPECT_TRUE(bell.all()[0].read);
    EXPECT_EQ(opened, std::vector<std::string>{"A1B2C3D4E5F6"});

    BellPanel again(bell, 400, 500, {}, 2);
    auto read = kids<BellRow>(again);
    ASSERT_EQ(read.size(), 1u);
    again.show();
    EXPECT_TRUE(near(under(again, read[0]), Qt::white, 1)) << "read: no tint";
    // The notice is removed although its matter was never reported as resolved. `read[0]` is not
    // used after this click.
    QTest::mouseClick(read[0]->removeButton(), Qt::LeftButton);
    EXPECT_TRUE(bell.all().empty());
}

// Where Qt puts the middle of the character at `index` when it lays `text` out on one line, as a
// line of a panel paints it, in `direction`.
double xOf(const QString& text, int index, Qt::LayoutDirection direction) {
    // A cursor position is an edge between characters, so the mean of the edges at `index` and
    // `index + 1` is the character's middle in either direction. The caller must pass an index
    // with a character after it. The line width of 1000 keeps these short texts on one line; where
    // the line is aligned does not matter, since positions are compared only within one text.
    QTextLayout layout(text, KitFont::font(11.5));
    QTextOption option;
    option.setTextDirection(direction);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1000);
    layout.endLayout();
    return (line.cursorToX(index) + line.cursorToX(index + 1)) / 2;
}

TEST(BellPanel, TheMetaLineAndNumbersWithUnitsReadInOrderRightToLeft) {
    Language arabic("ar");
    Notice n;
    n.at = 1'700'039'220'000;
    n.printerName = "Office";
    const QString meta = QString::fromStdString(BellRows::row(n).meta);
    // These are positions in the stored string, which has isolate marks before each piece.
    // Searching for the pieces avoids counting those marks by hand.
    const int name = meta.indexOf("Office"),
              time = meta.indexOf(QString::fromStdString(BellRows::hhmm(n.at)));
    ASSERT_GE(name, 0);
    ASSERT_GE(time, 0);
    // A larger x is further right, so in a right-to-left line the piece read first has the larger
    // value.
    EXPECT_GT(xOf(meta, name + 1, Qt::RightToLeft), xOf(meta, time + 1, Qt::RightToLeft))
        << "the name first, on the right";
    // Characters inside the pieces: a cursor at a piece's edge may stand on either side of it.
    EXPECT_LT(xOf(meta, time + 1, Qt::RightToLeft), xOf(meta, time + 3, Qt::RightToLeft))
        << "hh:mm left to right";
    EXPECT_LT(xOf(meta, name + 1, Qt::LeftToRight), xOf(meta, time + 1, Qt::LeftToRight));

    // A word of the table, then a number with its unit: "84 ms", never "ms 84".
    const QString good = QString::fromStdString(L10n::t("health.good"));
    // `Bidi::leftToRight` keeps number and unit together as one left-to-right piece inside the
    // Arabic line.
    const QString row =
        good + QString::fromUtf8(" \u00B7 ") + QString::fromStdString(Bidi::leftToRight("84 ms"));
    const int number = row.indexOf("84"), unit = row.indexOf("ms");
    EXPECT_LT(xOf(row, number + 1, Qt::RightToLeft), xOf(row, unit, Qt::RightToLeft));
    EXPECT_LT(xOf(row, unit, Qt::RightToLeft), xOf(row, 0, Qt::RightToLeft))
        << "the word first, on the right";
    // The same text without the isolate, as a control: it shows that the checks above depend on
    // the isolate and do not hold by themselves.
    const QString bare = good + QString::fromUtf8(" \u00B7 84 ms");
    EXPECT_GT(xOf(bare, bare.indexOf("84") + 1, Qt::RightToLeft),
              xOf(bare, bare.indexOf("ms"), Qt::RightToLeft))
        << "without the isolate the unit comes first: the fault this guards against";
}

TEST(JobsPanel, TheRevealedGroupFlashesAmberOnTheClock) {
    Language english("en");
    // The panel reads the time through a callback that captures this variable, so the test moves
    // the flash along without waiting. The unit is seconds.
    double now = 1000;
    std::vector<std::shared_ptr<JobRecord>> jobs;
    // Two groups of six rows make the content taller than the 260-pixel body, so the second group
    // has to be scrolled to.
    for (const char* serial : {"AAAAAAAAAAAA", "A1B2C3D4E5F6"}) {
        for (int i = 0; i < 6; ++i) {
            auto j = std::make_shared<JobRecord>(
                std::string("20231115T090700000-") + serial[0] + std::to_string(i), "doc.pdf", 0);
            j->setPrinterSerial(serial);
            jobs.push_back(j);
        }
    }
    const auto groups = JobGroups::build(jobs, "AAAAAAAAAAAA", [](const std::string& s) { return s; });
    std::vector<std::string> cancelled;
    // The serial to reveal is given in lower case, while the group has it in upper case, so the
    // match must ignore case here too.
    JobsPanel panel(
        groups, [](const std::string& s) { return s; }, 440, 260, std::string("a1b2c3d4e5f6"),
        JobsPanel::Actions{.onCancel = [&](const std::string& id) { cancelled.push_back(id); }},
        [&] { return now; });
    panel.show();
    // Lets pending layout and scroll work run first; the positions read below are meaningful only
    // after that.
    QApplication::processEvents();
    QWidget* group = panel.revealedGroup();
    ASSERT_TRUE(group);
    EXPECT_EQ(group->objectName(), "group:A1B2C3D4E5F6");
    EXPECT_EQ(panel.body()->verticalScrollBar()->value(), group->y()) << "scrolled to the group's top";
    // The expected colour at full flash is amber at 0.33 over the card's white. At later times the
    // strength of the flash reduces it further.
    const QColor amber = over(Kel::colorFromHex(0xFFE88A1A), 0.33);
    auto probe = [&] {
        // A point near the group's left edge and a third of the way down, meant to hit plain
        // background and not a text or a button.
        const QPoint at = group->mapTo(&panel, QPoint(2, group->height() / 3));
        return grab(panel).pixelColor(at);
    };
    EXPECT_TRUE(near(probe(), amber, 3)) << "flash 1";
    now += 1.2;
    EXPECT_NEAR(panel.flash(), 0.5, 1e-9);
    // 1.2 s and 0.8 s add up to the full 2.0 s, where the strength is 0 and the card's white shows
    // again.
    now += 0.8;
    EXPECT_TRUE(near(probe(), Qt::white, 1)) << "clear after 2.0 s";

    // A rebuilt panel goes on with the same flash; a reveal that names no group flashes nothing.
    JobsPanel rebuilt(
        groups, {}, 440, 260, std::string("A1B2C3D4E5F6"), {}, [&] { return now; }, now - 1.2);
    EXPECT_NEAR(rebuilt.flash(), 0.5, 1e-9);
    JobsPanel none(groups, {}, 440, 260, std::string("FFFFFFFFFFFF"), {}, [&] { return now; });
    EXPECT_FALSE(none.revealedGroup());
    EXPECT_EQ(none.flash(), 0);

    // Cancel goes to the action with the job's id.
    auto buttons = kids<SmallButton>(panel);
    ASSERT_FALSE(buttons.empty());
    // `click` works without a mouse position, so it does not matter whether the scrolled body has
    // this button in view.
    buttons.front()->click();
    EXPECT_EQ(cancelled.size(), 1u);
}

// The two buttons of a failed two-sided job: side by side at the trailing edge, 8 apart, where the
// row is wide enough; one above the other, trailing-aligned, 6 apart, where it is not; mirrored
// right to left. Both reach their actions.
TEST(JobsPanel, TheLostSheetsButtonsStackWhenTheRowIsTooNarrow) {
    test::TempDir dir;
    std::ofstream(dir / "doc.pdf") << "%PDF-1.4";
    auto job = std::make_shared<JobRecord>("20231115T090700000-abcdef", "doc.pdf", 0);
    job->setPrinterSerial("A1B2C3D4E5F6");
    job->setState(JobState::failed);
    job->setDoc(JobDoc("pdf", {(dir / "doc.pdf").string()}));
    // The two buttons need both things: a list of pages to reprint and a document that exists on
    // disk.
    job->setReprint(std::vector<std::int64_t>{4, 3});
    const auto groups = JobGroups::build({job}, "A1B2C3D4E5F6", [](const std::string& s) { return s; });
    // Each language is tried at a wide and a narrow width; `side` says whether the buttons are
    // expected next to each other. The language is set anew in each round, before its panel is
    // built.
    for (const auto& [code, width, side] : std::vector<std::tuple<const char*, int, bool>>{
             {"en", 440, true}, {"en", 200, false}, {"ar", 440, true}, {"ar", 200, false}}) {
        SCOPED_TRACE(std::string(code) + " " + std::to_string(width));
        Language language(code);
        std::vector<std::string> reprinted, dismissed;
        JobsPanel panel(groups, {}, width, 600, std::nullopt,
                        JobsPanel::Actions{
                            .onDismiss = [&](const std::string& id) { dismissed.push_back(id); },
                            .onReprint = [&](const std::string& id) { reprinted.push_back(id); },
                        });
        const bool rtl = std::string(code) == "ar";
        // The direction is set on the panel itself before it is shown, so the layout is already
        // mirrored when the positions are measured.
        panel.setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        panel.show();
        QApplication::processEvents();
        auto buttons = kids<SmallButton>(panel);
        ASSERT_EQ(buttons.size(), 2u);
        // The row is looked up by object name, which is made of a prefix and the job's id.
        QWidget* row =
            panel.findChild<QWidget*>(QStringLiteral("failed:") + QString::fromStdString(job->id()));
        ASSERT_TRUE(row);
        // Both rectangles are mapped into the row's coordinates, because the buttons may sit in
        // nested widgets and their own positions could not be compared directly.
        const QRect again(buttons[0]->mapTo(row, QPoint(0, 0)), buttons[0]->size());
        const QRect dismiss(buttons[1]->mapTo(row, QPoint(0, 0)), buttons[1]->size());
        EXPECT_EQ(buttons[0]->text().toStdString(), L10n::t("job.reprint"));
        EXPECT_TRUE(row->rect().contains(again) && row->rect().contains(dismiss)) << "whole inside the row";
        if (side) {
            EXPECT_EQ(again.top(), dismiss.top());
            // `QRect::right` is the last pixel inside, hence the extra 1: a button over pixels 0
            // to 99 and the next one starting at 108 have a gap of 108 - 99 - 1 = 8. Right to
            // left, the reprint button is the one on the right.
            EXPECT_EQ(rtl ? again.left() - dismiss.right() - 1 : dismiss.left() - again.right() - 1, 8);
        } else {
            EXPECT_EQ(dismiss.top() - again.bottom() - 1, 6);
            // The trailing edge is the left one in Arabic, so stacked buttons line up there.
            if (rtl)
                EXPECT_EQ(again.left(), dismiss.left());
            else
                EXPECT_EQ(again.right(), dismiss.right());
        }
        // Each list must end with exactly one id, which also catches a button wired to the other's
        // action.
        buttons[0]->click();
        buttons[1]->click();
        EXPECT_EQ(reprinted, std::vector<std::string>{job->id()});
        EXPECT_EQ(dismissed, std::vector<std::string>{job->id()});
    }
}

TEST(LangPanel, MarksOneRowPicksAndDrawsEveryName) {
    Language english("en");
    struct Case {
        std::string current;
        bool automatic;
        int marked; // row index, -1 for none
    };
    // The automatic choice marks row 0 even when the current language has a row of its own. The
    // same `vi`, chosen by hand, marks row 2, and an unknown code marks none.
    for (const auto& c : std::vector<Case>{{"vi", true, 0}, {"vi", false, 2}, {"xx", false, -1}}) {
        std::vector<std::string> picks;
        LangPanel panel(c.current, c.automatic, [&](const std::string& code) { picks.push_back(code); });
        EXPECT_EQ(panel.width(), 210);
        EXPECT_LE(panel.body()->height(), 400);
        auto rows = kids<LangRow>(panel);
        ASSERT_EQ(rows.size(), 10u);
        for (int i = 0; i < static_cast<int>(rows.size()); ++i)
            EXPECT_EQ(rows[i]->on(), i == c.marked) << c.current << " row " << i;
        if (c.marked >= 0) {
            panel.show();
            const QImage image = grab(*rows[c.marked]);
            // Probes the plain fill near the right edge with no tolerance, since nothing is
            // blended there.
            EXPECT_TRUE(near(image.pixelColor(image.width() - 4, image.height() / 2),
                             Kel::colorFromHex(0xFFF6ECF6), 0));
            EXPECT_EQ(rows[c.marked]->nameFont().weight(), QFont::DemiBold);
        }
        // Row 0 reports the automatic choice as an empty code, and row 2 reports its language.
        // Picking does not depend on which row is marked.
        rows[0]->click();
        rows[2]->click();
        EXPECT_EQ(picks, (std::vector<std::string>{"", "vi"}));
    }
    // Every language's own name has a glyph for each of its characters in the row's faces.
    LangPanel panel("en", false, {});
    for (auto* row : kids<LangRow>(panel)) {
        // The automatic row stands for no language, so it has no code and no name of its own to
        // check.
        if (!row->code())
            continue;
        QTextLayout layout(row->text(), row->nameFont());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        // Qt may take glyphs from fallback fonts, and it splits the text into one run per font
        // used. Index 0 is a font's glyph for a missing character, so finding it means that
        // neither the chosen font nor a fallback could draw the name.
        for (const auto& run : layout.glyphRuns()) {
            const QRawFont font = run.rawFont();
            for (const quint32 index : run.glyphIndexes())
                EXPECT_NE(index, 0u) << *row->code() << " in " << font.familyName().toStdString();
        }
        // With no runs the loops above would pass without checking anything.
        EXPECT_FALSE(layout.glyphRuns().isEmpty()) << *row->code();
    }
}
