// The root view offscreen: the header (compact below 600, the sheen's path, clicks), the tab strip,
// the flags, and the whole content over a feed of the test's own in all nine languages.
#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/KitFont.h"
#include "Kit/LanguageDirection.h"
#include "Root/Flag.h"
#include "Root/Header.h"
#include "Root/RootView.h"
#include "Root/TabStrip.h"
#include "Shell/MainWindow.h"
#include "Status/FileButton.h"
#include "Status/ProgressRow.h"
#include "Status/StatusQueue.h"
#include "Status/StatusScreen.h"
#include "Text/Counts.h"
#include "Text/L10n.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTest>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

// 978307200 itself divides by 9 (9 * 108700800), so the cycle starts here whether seconds are
// counted from 1970 or from 2001. The sheen tests below add their offsets to this zero phase.
constexpr double cycleStart = 978307200.0 + 9 * 1000; // a whole number of 9-second cycles after 2001

// Compares red, green and blue separately, with the tolerance included: 10 off in all three
// passes, 11 off in one fails. Alpha is not looked at.
bool near(const QColor& a, const QColor& b, int tolerance = 10) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Stands in for the application's data. The answers come from public fields, so a test changes a
// field and calls refresh() on the view to play a change in the outside world.
class Feed final : public RootFeed {
public:
    // The notice center gets an identity function, so the strings it passes through it come back
    // unchanged.
    explicit Feed(StatusModel model = {})
        : m(std::move(model)), bell([](const std::string& s) { return s; }) {}
    StatusModel status() const override { return m; }
    std::vector<JobGroup> groups() const override { return jobGroups; }
    std::string nameOf(const std::string& serial) const override { return "Printer " + serial; }
    std::string chosenSerial() const override { return "A1B2C3D4E5F6"; }
    NoticeCenter& notices() override { return bell; }
    // Stays at 1 unless a test sets it. The tests below change the job groups, the flip job and
    // the notices without touching it, and still expect the view to follow.
    std::int64_t rev() const override { return revision; }
    bool languageAuto() const override { return false; }
    bool firmwareOffer() const override { return offer; }
    std::optional<std::string> flipJob() const override { return flip; }
    bool continueDuplex(const std::string& id) override {
        continued.push_back(id);
        return true;
    }

    StatusModel m;
    NoticeCenter bell;
    std::vector<JobGroup> jobGroups;
    std::int64_t revision = 1;
    bool offer = false;
    std::optional<std::string> flip;
    std::vector<std::string> continued;
};

// Only what the header tests vary is a parameter. The language stays English, and the defaults
// leave both counts at zero.
Header::Fields fields(std::string copyright, std::int64_t jobs = 0, bool hand = false,
                      std::int64_t bell = 0) {
    Header::Fields f;
    f.copyright = std::move(copyright);
    f.langName = "English";
    f.langCode = "en";
    f.jobsCount = jobs;
    f.jobsHand = hand;
    f.bellCount = bell;
    return f;
}

// Switches the shared language for one scope and puts English back at its end, also when an ASSERT
// leaves the test early. It must be a named object: a temporary would restore English before the
// next statement.
struct Language {
    explicit Language(const char* code) { L10n::shared().setLanguage(code, {}); }
    ~Language() { L10n::shared().setLanguage("en", {}); }
};

TEST(Header, compactBelow600AndTheSheenCrossesEveryNineSeconds) {
    double now = cycleStart;
    // The clock is read through a reference to the local variable, so the variable has to outlive
    // the header.
    Header header({}, [&] { return now; });
    header.show();
    // 599 and 600 are the two sides of the limit. Each is tried on the same header, so the
    // language button also has to change its form and size when the width crosses it.
    header.resize(599, Header::height);
    EXPECT_TRUE(header.compact());
    header.set(fields("©"));
    EXPECT_TRUE(header.langButton()->compact());
    EXPECT_EQ(header.langButton()->size(), QSize(34, 34));
    header.resize(600, Header::height);
    EXPECT_FALSE(header.compact());
    EXPECT_FALSE(header.langButton()->compact());
    EXPECT_EQ(header.langButton()->size(), QSize(132, 30));

    // The path runs evenly from 120 left of the header to 120 right of it, so 760 wide gives 1000
    // to cross in 9 seconds. Half way, at 4.5 s, that is 1000 * 0.5 - 120 = 380.
    EXPECT_DOUBLE_EQ(Header::sheenX(760, cycleStart), -120);
    EXPECT_NEAR(Header::sheenX(760, cycleStart + 4.5), (760 + 240) * 0.5 - 120, 1e-6);
    // A microsecond before the end the sheen is about 0.0001 short of 880, which the tolerance
    // allows. At exactly 9 s it has already jumped back to -120.
    EXPECT_NEAR(Header::sheenX(760, cycleStart + 9 - 1e-6), 760 + 120, 1e-3);
    EXPECT_DOUBLE_EQ(Header::sheenX(760, cycleStart + 9), -120);
}

TEST(Header, theSheenIsPaintedWhereTheClockSays) {
    double now = cycleStart + 4.5;
    Header header({}, [&] { return now; });
    header.resize(760, Header::height);
    header.set(fields(""));
    const double x0 = Header::sheenX(760, now);
    const QImage lit = header.grab().toImage();
    // Only the variable changes between the two pictures: the next grab paints anew and asks the
    // clock again. At 0.1 s the sheen is at 1000 * 0.1 / 9 - 120, about -109.
    now = cycleStart + 0.1; // the sheen far to the left
    const QImage dark = header.grab().toImage();
    // x0 is 380 here, so the probe is at x = 400, y = 3. Both pictures are read at this same
    // point, so what else is painted there cancels out and the sheen makes the difference.
    const QPoint probe(static_cast<int>(x0 + 20), 3);
    EXPECT_GT(qGray(lit.pixel(probe)), qGray(dark.pixel(probe))) << "the sheen brightens the band";
}

TEST(Header, clicksOnTheLogoAndNameGoToTheBackgroundButtonsToTheirOwn) {
    std::vector<std::string> clicks;
    Header header(Header::Actions{.onJobs = [&] { clicks.push_back("jobs"); },
                                  .onBell = [&] { clicks.push_back("bell"); },
                                  .onLang = [&] { clicks.push_back("lang"); },
                                  .onBackground = [&] { clicks.push_back("background"); }},
                  [] { return cycleStart; });
    header.resize(760, Header::height);
    header.set(fields("© KEL", 2, false, 1));
    header.show();
    // The logo and the name are places in the header, so these two clicks go to the header itself
    // at a point. The three buttons are widgets and are clicked directly.
    QTest::mouseClick(&header, Qt::LeftButton, {}, header.logoRect().center().toPoint());
    QTest::mouseClick(&header, Qt::LeftButton, {}, header.nameRect().center().toPoint());
    QTest::mouseClick(header.jobsButton(), Qt::LeftButton);
    QTest::mouseClick(header.bellButton(), Qt::LeftButton);
    QTest::mouseClick(header.langButton(), Qt::LeftButton);
    // One list for all four actions checks the order too, and that no click sets off a second
    // action, such as a button's click also reaching the background.
    EXPECT_EQ(clicks, (std::vector<std::string>{"background", "background", "jobs", "bell", "lang"}));
    // Buttons on one row at the trailing edge, the language button last.
    EXPECT_EQ(header.langButton()->geometry().right(), 760 - 19 - 1);
    // faceRect() is in the button's own coordinates; moving it by the button's position puts it in
    // the header's, where neighbours can be compared. The gaps are measured between the faces, not
    // between the widgets' edges.
    auto face = [](HeaderButton* b) { return b->faceRect().translated(b->pos()); };
    EXPECT_LT(face(header.bellButton()).right(), header.langButton()->geometry().left());
    EXPECT_LT(face(header.jobsButton()).right(), face(header.bellButton()).left());
}

TEST(Header, jobsBadgeTurnsOrangeWhenAJobNeedsAPerson) {
    Header header({}, [] { return cycleStart; });
    header.resize(760, Header::height);
    header.set(fields("", 3, false));
    EXPECT_EQ(header.jobsButton()->badge(), Kel::colorFromHex(0xFF8A808C));
    // The count stays at 3, so only the flag can have changed the colour.
    header.set(fields("", 3, true));
    EXPECT_EQ(header.jobsButton()->badge(), Kel::busy());
    // The bell keeps its own colour while the jobs badge changes, and reports it even with a count
    // of zero.
    EXPECT_EQ(header.bellButton()->badge(), Kel::colorFromHex(0xFFE53935));
}

TEST(TabStrip, iconsDotsAndSelection) {
    int picked = -1;
    TabStrip strip([&](int i) { picked = i; });
    strip.resize(760, 40);
    // The lists are uneven on purpose of the checks below: three icons for four titles leave the
    // last tab without one, and dot index 9 matches no tab and must be ignored.
    strip.set({"A", "B", "C", "D"}, 2, {"M 2,12 L 22,12", "M 2,12 L 22,12", "M 2,12 L 22,12"}, {1, 9});
    strip.show();
    ASSERT_EQ(strip.tabs().size(), 4U);
    EXPECT_TRUE(strip.tabs()[0]->hasIcon());
    EXPECT_FALSE(strip.tabs()[3]->hasIcon()) << "three icons for four titles";
    EXPECT_TRUE(strip.tabs()[1]->dot());
    for (int i : {0, 2, 3})
        EXPECT_FALSE(strip.tabs()[static_cast<std::size_t>(i)]->dot());
    EXPECT_TRUE(strip.tabs()[2]->selected());
    // The click is reported through the callback with the tab's index, counted from 0.
    QTest::mouseClick(strip.tabs()[3], Qt::LeftButton);
    EXPECT_EQ(picked, 3);
    // Equal shares of the row.
    EXPECT_EQ(strip.tabs()[0]->width(), strip.tabs()[3]->width());
    // The dot's colour at its place, the selected tab white.
    const QImage image = strip.tabs()[1]->grab().toImage();
    EXPECT_TRUE(near(image.pixelColor(image.width() - 8 - 4, 5 + 3), Kel::purple()));
    EXPECT_EQ(strip.tabs()[2]->grab().toImage().pixelColor(3, 3), QColor(Qt::white));
}

// Paints a flag at four times its size, so 22 x 14 gives 88 x 56 pixels, while paintFlag still
// works in units of the small size. What it leaves unpainted stays transparent.
QImage flag(const std::string& code, QSize size) {
    QImage image(size * 4, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(4);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintFlag(p, QRectF(QPointF(0, 0), QSizeF(size)), code);
    return image;
}

// Takes a point in the flag's own units and finds its pixel. The factor must equal the one in
// flag(): (11, 7) reads pixel (44, 28).
QColor at(const QImage& image, double x, double y) {
    return image.pixelColor(static_cast<int>(x * 4), static_cast<int>(y * 4));
}

TEST(Flag, nineCodesAndTheBritishFlagForAnythingElse) {
    const QSize sizes[] = {{22, 14}, {18, 12}};
    for (QSize size : sizes) {
        SCOPED_TRACE(size.width());
        // Points are given for a flag 22 wide and scaled by u. At 18 x 12, u is about 0.82, so 11
        // * u is 9, the middle across, and 7 * u is about 5.7, just above the middle down. Points
        // tied to an edge or a stripe use h instead.
        const double u = size.width() / 22.0;
        const double h = size.height();
        EXPECT_TRUE(near(at(flag("vi", size), 1, 1), Kel::colorFromHex(0xFFDA251D)));
        EXPECT_TRUE(near(at(flag("vi", size), 11 * u, 7 * u), Kel::colorFromHex(0xFFFFD700)));
        EXPECT_TRUE(near(at(flag("zh", size), 20 * u, h - 1), Kel::colorFromHex(0xFFEE1C25)));
        // A sixth of the height is the middle of the top third, so the probe keeps clear of the
        // stripe's edge at both sizes.
        EXPECT_TRUE(near(at(flag("my", size), 1, h / 6), Kel::colorFromHex(0xFFFECB00)));
        EXPECT_TRUE(near(at(flag("my", size), 1, h - 1), Kel::colorFromHex(0xFFEA2839)));
        EXPECT_TRUE(near(at(flag("ar", size), 1, h - 1), Qt::black));
        EXPECT_TRUE(near(at(flag("ar", size), 11 * u, 7.1 * u), Kel::colorFromHex(0xFF007A3D)));
        EXPECT_TRUE(near(at(flag("th", size), 1, h / 2), Kel::colorFromHex(0xFF2D2A4A)));
        EXPECT_TRUE(near(at(flag("lo", size), 11 * u, 7 * u), Qt::white));
        EXPECT_TRUE(near(at(flag("lo", size), 1, h / 2), Kel::colorFromHex(0xFF002868)));
        EXPECT_TRUE(near(at(flag("km", size), 1, 1), Kel::colorFromHex(0xFF032EA1)));
        EXPECT_TRUE(near(at(flag("hi", size), 1, 1), Kel::colorFromHex(0xFFFF9933)));
        EXPECT_TRUE(near(at(flag("hi", size), 1, h - 1), Kel::colorFromHex(0xFF138808)));
        const QImage british = flag("en", size);
        EXPECT_TRUE(near(at(british, 11 * u, 7 * u), Kel::colorFromHex(0xFFC8102E)));
        EXPECT_TRUE(near(at(british, 6 * u, 1 * u), Kel::colorFromHex(0xFF012169), 40));
        // Codes match exactly: capitals, a region after the code and an empty code all fall
        // through to the British flag. The images are compared whole, so even \"ar-EG\" must not
        // pick up anything of the Arabic one.
        for (const char* other : {"EN", "en-GB", "", "AR", "ar-EG"})
            EXPECT_EQ(flag(other, size), british) << other;
    }
}

} // namespace
} // namespace vantrel

namespace vantrel {
namespace {

// A job printing with its bar (`held` false), or held for paper with its buttons.
StatusModel busyModel(bool held) {
    StatusModel m;
    m.mode = HeroMode::attention;
    m.accent = Palette::busy;
    // The texts are looked up during this call, in the language current at that moment. A test
    // must therefore set its language before it builds the model.
    m.title = L10n::t("state.paper");
    m.sub = L10n::t("hint.paper");
    if (held) {
        m.hold = L10n::t("status.live.held.you");
        m.continueId = "job-1";
        m.trayGate = true;
    }
    // The bar and the hold text exclude each other: a held job has the hold text, the continue id
    // and the tray gate, a printing one has the bar.
    m.showBar = !held;
    // Agrees with the pages text: 2 of 5 is 0.4.
    m.fraction = 0.4;
    m.pagesText = Counts::pagesOf(2, 5);
    m.cancelId = "job-1";
    m.factsLeft = {{L10n::t("fact.printer"), "KEL VANTREL 2F", std::nullopt},
                   {L10n::t("fact.wifi"), "Office-5G", std::nullopt},
                   {L10n::t("fact.firmware"), "2.4.1", std::nullopt}};
    m.factsRight = {{L10n::t("fact.usb"), "A1B2C3D4E5F6", std::nullopt}};
    QueueLine line;
    line.n = 1;
    line.who = "you";
    line.name = "Quarterly report.pdf";
    line.pages = 5;
    line.tag = L10n::t("state.printing");
    line.mine = true;
    line.cancelId = "job-1";
    // Two copies of one line, then the second becomes number 2 and belongs to someone else. Both
    // keep the cancel id.
    m.queue = {line, line};
    m.queue[1].n = 2;
    m.queue[1].mine = false;
    m.more = 2;
    return m;
}

// Every character of `text` is drawn by one of the language's font families.
bool covered(const QString& text, const std::string& code) {
    // Each character may come from a different family, so a text that mixes scripts passes as long
    // as some family in the list has each character. An empty text passes.
    const QStringList families = KitFont::families(code);
    // Works on whole code points, so a character beyond the 16-bit range is looked up once and not
    // as two halves.
    for (char32_t c : text.toUcs4()) {
        // Control characters, the zero-width non-joiner and joiner and the dotted circle are let
        // through without a glyph of their own in the fonts.
        if (c < 0x20 || c == 0x200C || c == 0x200D || c == 0x25CC)
            continue;
        bool found = false;
        for (const QString& family : families) {
            QFont font(family);
            font.setPixelSize(13);
            if (QFontMetrics(font).inFontUcs4(c)) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

// The text fits its room in one line with `font`.
void fits(const QString& text, const QFont& font, double room, const char* what) {
    // Half a pixel of slack absorbs fractional advances: a text 100.4 wide passes in a room of
    // 100. The check does not stop the test, so one run lists all the texts that are too long.
    EXPECT_LE(QFontMetricsF(font).horizontalAdvance(text), room + 0.5) << what << ": " << text.toStdString();
}

TEST(RootView, everyLanguageFitsTheFixedWindow) {
    for (const auto& language : L10n::languages) {
        const std::string code(language.code);
        for (int state = 0; state < 3; ++state) { // printing, held, ready with the hide countdown
            // Set before the model and the view, since both take their texts from it. Being
            // declared first it is also destroyed last, so English returns only when this pass's
            // view is gone.
            Language chosen(code.c_str());
            SCOPED_TRACE(code + " state " + std::to_string(state));
            StatusModel m = busyModel(state == 1);
            // Starts from the printing model and takes away the bar, the hint and the queue, which
            // leaves the room to the countdown line.
            if (state == 2) {
                m.showBar = false;
                m.sub.clear();
                m.queue.clear();
                m.more = 0;
            }
            Feed feed(m);
            Shell shell;
            // Set before the view is built, so the countdown line is already part of the layout
            // that gets measured.
            if (state == 2)
                shell.autoHide.set(5);
            RootView view(shell, feed, {},
                          RootView::Options{.startPanel = Panel::none,
                                            .startDuplex = {},
                                            .clock = [] { return cycleStart; },
                                            .slots = {}});
            view.resize(MainWindow::width, MainWindow::height);
            view.show();
            view.refresh();
            // Layout changes are posted as events. Without handling them here the sizes below
            // could be those from before the refresh.
            QApplication::processEvents();
            // If the content needed more height than this, a layout could push the window past its
            // fixed size; the next check confirms that it has kept it.
            EXPECT_LE(view.minimumSizeHint().height(), MainWindow::height);
            ASSERT_EQ(view.size(), QSize(MainWindow::width, MainWindow::height));

            // Tabs, header, buttons: one line each, inside their rectangles, every glyph there.
            for (TabButton* tab : view.tabs()->tabs()) {
                // 20 pixels of the tab's width are not counted as room for the title.
                fits(tab->accessibleName(), tab->titleFont(), tab->width() - 20, "tab");
                EXPECT_TRUE(QRectF(tab->rect()).contains(tab->titleRect()));
                EXPECT_TRUE(covered(tab->accessibleName(), code)) << tab->accessibleName().toStdString();
            }
            Header* header = view.header();
            EXPECT_TRUE(QRectF(header->rect()).contains(header->copyrightRect()));
            EXPECT_LT(header->copyrightRect().top(), Header::height);
            EXPECT_GT(header->copyrightRect().top(), header->langButton()->geometry().bottom())
                << "the copyright line stays under the buttons";
            // Built from pointer and length, so the name does not have to end in a null.
            fits(QString::fromUtf8(language.nativeName.data(),
                                   static_cast<qsizetype>(language.nativeName.size())),
                 header->langButton()->nameFont(), header->langButton()->nameRect().width(), "language");

            StatusScreen* s = view.statusScreen();
            EXPECT_GE(s->queueList()->height(), s->queueList()->minimumSizeHint().height());
            // What the window cannot hold the status page scrolls to: nothing is out of reach.
            const int overflow =
                s->queueList()->mapTo(&view, QPoint(0, s->queueList()->height())).y() - MainWindow::height;
            // Overflow is how far the list's end lies below the window. An end 40 pixels below
            // needs a scroll range of at least 40; an end inside the window gives a negative
            // number and asks for nothing.
            EXPECT_GE(s->page()->verticalScrollBar()->maximum(), overflow) << "nothing pushed out of reach";
            auto buttonFits = [&](KitButton* b, const char* what) {
                // Which buttons show depends on the state, and a hidden one has no meaningful
                // size. isVisibleTo() asks only about the widgets between the button and the
                // screen, not about the window above them.
                if (!b->isVisibleTo(s))
                    return;
                fits(b->text(), b->labelFont(), b->width() - 2 * 14 + 1, what);
                EXPECT_TRUE(covered(b->text(), code)) << what;
            };
            buttonFits(s->continueButton(), "continue");
            buttonFits(s->trayButton(), "tray");
            buttonFits(s->progress()->cancel(), "cancel");
            for (QueueRow* row : s->queueList()->rows()) {
                // A row may have no cancel button, so the pointer is tested before use.
                if (row->cancel())
                    buttonFits(row->cancel(), "row cancel");
                EXPECT_TRUE(covered(row->secondLine(), code));
            }
            FileButton* file = s->fileButton();
            // The room is the width less 54 pixels (12 + 22 + 6 + 14). The font is written out
            // here and not asked of the button, so a change of the button's font has to be
            // repeated in this line.
            fits(file->text(), KitFont::font(13, QFont::DemiBold), file->width() - 12 - 22 - 6 - 14, "file");
            for (FactView* fact : s->factViews()) {
                fits(fact->labelText(), KitFont::font(10, QFont::DemiBold), fact->width(), "fact label");
                EXPECT_TRUE(covered(fact->labelText(), code)) << fact->labelText().toStdString();
                EXPECT_GE(fact->height(), fact->sizeHint().height());
            }
            // These texts may wrap, so the check is on height: the block must be at least as tall
            // as its text needs at the width it was given. A block the state does not show is
            // skipped.
            for (TextBlock* block : {s->title(), s->hint(), s->hold()}) {
                if (!block->isVisibleTo(s))
                    continue;
                EXPECT_GE(block->height(), block->heightForWidth(block->width()))
                    << block->text().toStdString();
                EXPECT_TRUE(covered(block->text(), code)) << block->text().toStdString();
            }
            fits(s->queueHeader()->title()->text(), s->queueHeader()->title()->font(),
                 s->queueHeader()->title()->width(), "queue header");
            if (state == 2) {
                QLabel* line = view.autoHideLine();
                EXPECT_TRUE(line->isVisibleTo(&view));
                EXPECT_GE(line->height(), line->sizeHint().height());
                EXPECT_TRUE(covered(line->text(), code));
            }
        }
    }
}

RootView::Options stillOptions(RootView::Slots slots = {}) {
    // A clock that stands still and no panel at the start: whatever differs between two refreshes
    // then comes from what the test did.
    return RootView::Options{.startPanel = Panel::none,
                             .startDuplex = {},
                             .clock = [] { return cycleStart; },
                             .slots = std::move(slots)};
}

TEST(RootView, panelsSitUnderTheHeaderAndAClickBesideThemClosesThem) {
    Language english("en");
    Feed feed(busyModel(false));
    Shell shell;
    std::vector<std::string> picked;
    RootController::Ports ports;
    ports.pickLanguage = [&](const std::string& code) { picked.push_back(code); };
    RootView view(shell, feed, ports, stillOptions());
    view.resize(MainWindow::width, MainWindow::height);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // The controller only records which panel is open; the panel's widget appears with the refresh
    // after it.
    view.controller().toggle(Panel::bell);
    view.refresh();
    ASSERT_TRUE(view.panelWidget());
    EXPECT_EQ(view.panelWidget()->width(), 400);
    EXPECT_EQ(view.panelWidget()->y(), 90);
    // QRect::right() is the last pixel inside, x + width - 1, so the extra 1 leaves a margin of
    // exactly 19 pixels.
    EXPECT_EQ(view.panelWidget()->geometry().right(), MainWindow::width - 19 - 1);
    // The layer that catches clicks beside a panel starts below the top 86 pixels, so the header's
    // buttons can still be clicked while a panel is open.
    EXPECT_EQ(view.panelLayer()->geometry(), QRect(0, 86, MainWindow::width, MainWindow::height - 86));

    // Toggling another panel while one is open switches straight to it, with no closing step
    // between.
    view.controller().toggle(Panel::jobs);
    view.refresh();
    QWidget* panel = view.panelWidget();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->width(), 440);
    // A press and a release make a click only on the same widget. A panel remade by an idle
    // refresh between the two would swallow it, hence the check for the same pointer.
    view.refresh();
    EXPECT_EQ(view.panelWidget(), panel) << "nothing changed: the same panel, so no click is lost";
    auto job = std::make_shared<JobRecord>("20261216T100000000-abcdef", "new.pdf", 0);
    job->setPrinterSerial("A1B2C3D4E5F6");
    // The groups are built for the same serial that the feed reports as chosen. Only they change,
    // and that alone must be enough to remake the panel.
    feed.jobGroups = JobGroups::build({job}, "A1B2C3D4E5F6", [](const std::string& s) { return s; });
    view.refresh();
    EXPECT_NE(view.panelWidget(), panel) << "a new job: the panel is made again";

    // The point is in the layer's coordinates, so y = 300 is 386 in the view. It lies near the
    // left edge, while the panel hangs at the right.
    QTest::mouseClick(view.panelLayer(), Qt::LeftButton, {}, QPoint(20, 300));
    view.refresh();
    EXPECT_EQ(view.controller().panel(), Panel::none);
    EXPECT_FALSE(view.panelWidget());
    EXPECT_FALSE(view.panelLayer()->isVisible());

    // The language panel's pick goes through the controller and closes it.
    view.controller().toggle(Panel::lang);
    view.refresh();
    ASSERT_TRUE(view.panelWidget());
    auto rows = view.panelWidget()->findChildren<QAbstractButton*>();
    ASSERT_EQ(rows.size(), 10) << "the automatic row, then the nine languages";
    // Row 0 is the automatic choice, so row 6 is the sixth language, which is expected to be
    // Arabic.
    QTest::mouseClick(rows[6], Qt::LeftButton);
    EXPECT_EQ(picked, std::vector<std::string>{"ar"});
    EXPECT_EQ(view.controller().panel(), Panel::none);
}

// A header panel closes as a menu does: on another click on its button, and on Escape wherever
// the focus is in the window (the notices panel with a notice that its opening marks seen, too).
TEST(RootView, aSecondClickOnItsButtonOrEscapeClosesAPanel) {
    Language english("en");
    Feed feed(busyModel(false));
    // In milliseconds, this is 15 November 2023, 09:07 UTC, the same moment as in the job's id
    // below, so the notice is new by the center's own clock.
    feed.bell.now = [] { return std::int64_t{1'700'039'220'000}; };
    auto job = std::make_shared<JobRecord>("20231115T090700000-abcdef", "report.pdf", 0);
    job->setPrinterSerial("A1B2C3D4E5F6");
    job->setState(JobState::printing);
    // The job is reported twice, first printing, then waiting for paper. Together the two reports
    // leave exactly one unseen notice.
    feed.bell.onJob(*job);
    job->setStateKey("state.paper");
    feed.bell.onJob(*job);
    ASSERT_EQ(feed.bell.unseen(), 1);
    Shell shell;
    RootController::Ports ports;
    // The ports lead back to the same notice center the view reads, so opening the panel changes
    // the data it is showing. The second click must still find it open and close it.
    ports.markAllSeen = [&] { feed.bell.markAllSeen(); };
    ports.markAllRead = [&] { feed.bell.markAllRead(); };
    RootView view(shell, feed, ports, stillOptions());
    view.resize(MainWindow::width, MainWindow::height);
    view.show();
    view.activateWindow();
    // A shortcut fires only in the active window, so the Escape checks below need the window
    // active and not merely visible.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    // Handles waiting events first, then refreshes, then reports the open panel, so each check
    // sees the click's full effect.
    const auto settled = [&] {
        QApplication::processEvents();
        view.refresh();
        return view.controller().panel();
    };

    QAbstractButton* bell = view.header()->bellButton();
    QTest::mouseClick(bell, Qt::LeftButton);
    EXPECT_EQ(settled(), Panel::bell);
    EXPECT_EQ(feed.bell.unseen(), 0) << "seen once open";
    QTest::mouseClick(bell, Qt::LeftButton);
    EXPECT_EQ(settled(), Panel::none) << "a second click";
    EXPECT_FALSE(view.panelWidget());

    QAbstractButton* jobs = view.header()->jobsButton();
    QAbstractButton* lang = view.header()->langButton();
    // Each button goes through open, closed by a second click, and open again, so that Escape has
    // a panel to close.
    for (QAbstractButton* button : {bell, jobs, lang}) {
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_NE(settled(), Panel::none);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(settled(), Panel::none) << "a second click";
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_NE(settled(), Panel::none);
        // Escape from the focus in the panel, on the tab strip, or nowhere in particular.
        QWidget* focus = button == jobs ? static_cast<QWidget*>(view.tabs()) : view.panelWidget();
        // The panel must be looked up after the refresh that created it. For the jobs button the
        // focus goes to the tab strip instead, to show that Escape works from outside the panel
        // too.
        focus->setFocus();
        // Keys go to the widget that really has the focus; if none has it, the view itself gets
        // the key.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &view, Qt::Key_Escape);
        EXPECT_EQ(settled(), Panel::none) << "Escape";
        EXPECT_FALSE(view.panelLayer()->isVisible());
    }
    // With no panel open, Escape is left to the rest of the window.
    EXPECT_FALSE(view.panelEscape()->isEnabled());
}

TEST(RootView, tabsHideCountdownAndSlots) {
    Language english("en");
    Feed feed(busyModel(false));
    feed.offer = true;
    Shell shell;
    QWidget* firmwareView = nullptr;
    // The slots read these two flags through references, so changing them and refreshing is all it
    // takes to play the printer's side.
    bool required = true;
    bool running = false;
    std::vector<std::string> joins;
    RootView::Slots slots;
    slots.settingsScreen = [](QWidget* parent) {
        auto* page = new QLabel("settings page", parent);
        page->setObjectName("settings");
        return page;
    };
    slots.firmwareRequired = [&]() -> std::optional<bool> { return required; };
    slots.firmwareRunning = [&] { return running; };
    slots.firmwareView = [&](QWidget* parent, const std::string& name) {
        firmwareView = new QLabel(QString::fromStdString(name), parent);
        return firmwareView;
    };
    slots.joinSheet = [&](QWidget* parent, const JoinAsk& ask) {
        joins.push_back(ask.link.value_or(""));
        // The view passed in as parent owns the dialog, so the test does not delete it.
        return new QDialog(parent);
    };
    RootView view(shell, feed, {}, stillOptions(slots));
    view.resize(MainWindow::width, MainWindow::height);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.refresh();

    EXPECT_TRUE(view.tabs()->tabs()[1]->dot()) << "an update on offer";
    ASSERT_TRUE(view.firmwareView());
    EXPECT_EQ(view.firmwareView()->geometry(), QRect(0, 86, MainWindow::width, MainWindow::height - 86));
    // The name handed to the slot is the feed's name for the chosen serial, not the bare serial.
    EXPECT_EQ(static_cast<QLabel*>(firmwareView)->text().toStdString(), "Printer A1B2C3D4E5F6");
    required = false;
    // The firmware view stays while either flag holds. Going from required to running must keep
    // it, and only with both false does it go.
    running = true;
    view.refresh();
    EXPECT_TRUE(view.firmwareView()) << "its update runs";
    running = false;
    view.refresh();
    EXPECT_FALSE(view.firmwareView());

    // 7 and -1 match none of the four tabs. The view must agree with screenOf() on them as well,
    // and finally come back from them to tab 0.
    for (long long tab : {2LL, 7LL, -1LL, 0LL}) {
        shell.tab.set(tab);
        view.refresh();
        const int screen = RootController::screenOf(tab);
        EXPECT_EQ(view.currentScreen() == view.statusScreen(), screen == 0) << tab;
        EXPECT_EQ(view.currentScreen()->objectName() == "settings", screen == 2) << tab;
    }
    // The other direction: a click writes the tab into the shell, which the loop above set by
    // hand.
    QTest::mouseClick(view.tabs()->tabs()[3], Qt::LeftButton);
    EXPECT_EQ(shell.tab.get(), 3);

    // No countdown has been set in the shell yet, so its line must be hidden.
    EXPECT_FALSE(view.autoHideLine()->isVisibleTo(&view));
    shell.autoHide.set(4);
    view.refresh();
    EXPECT_TRUE(view.autoHideLine()->isVisibleTo(&view));
    EXPECT_EQ(view.autoHideLine()->text().toStdString(), "Hides in 4 s");

    shell.askJoin("brindle://join?x");
    view.refresh();
    ASSERT_TRUE(view.joinSheet());
    EXPECT_EQ(joins, std::vector<std::string>{"brindle://join?x"});
    // Window modal blocks the sheet's own window and leaves other windows usable.
    EXPECT_EQ(view.joinSheet()->windowModality(), Qt::WindowModal);
    view.joinSheet()->reject();
    EXPECT_FALSE(shell.join.get()) << "the sheet's end clears the request";
}

TEST(RootView, aLanguageSwitchRelabelsAtOnceAndArabicReadsRightToLeft) {
    Language english("en");
    Feed feed(busyModel(false));
    Shell shell;
    // The window deletes the view as its child. It is declared after the feed and the shell, so
    // the view is gone before the things it refers to.
    QWidget window;
    LanguageDirection direction(&window);
    auto* view = new RootView(shell, feed, {}, stillOptions(), &window);
    window.resize(MainWindow::width, MainWindow::height);
    view->resize(window.size());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(view->tabs()->tabs()[0]->accessibleName().toStdString(), "Status");
    // Kept from the English layout to compare with after the switch.
    const int langX = view->header()->langButton()->x();
    L10n::shared().setLanguage("ar", {});
    // No refresh() here: the new labels and the new direction must arrive through events alone.
    QApplication::processEvents();
    EXPECT_EQ(view->tabs()->tabs()[0]->accessibleName().toStdString(), L10n::t("nav.jobs"));
    // Guards the check before it: if the Arabic text were missing and English came back, the two
    // would agree without any relabelling.
    EXPECT_NE(L10n::t("nav.jobs"), "Status");
    EXPECT_EQ(view->layoutDirection(), Qt::RightToLeft);
    EXPECT_LT(view->header()->langButton()->x(), langX) << "the buttons move to the left";
    // x still counts from the left in a right-to-left layout, so the first tab has the larger x.
    EXPECT_GT(view->tabs()->tabs()[0]->x(), view->tabs()->tabs()[3]->x()) << "the first tab on the right";
}

// A job that waits for its stack dims the whole window (header, tabs, screen and an open panel)
// under the turn guide's card.
TEST(RootView, theTurnGuideDimsTheWholeWindowUnderItsCard) {
    Feed feed(busyModel(false));
    Shell shell;
    RootView view(
        shell, feed, {},
        RootView::Options{
            .startPanel = Panel::jobs, .startDuplex = {}, .clock = [] { return cycleStart; }, .slots = {}});
    view.resize(MainWindow::width, MainWindow::height);
    view.show();
    view.refresh();
    QApplication::processEvents();
    // Set only after the first refresh, so the guide has to cover a window that is already laid
    // out with its jobs panel open.
    feed.flip = "job-1"; // the fronts are out
    view.refresh();
    QApplication::processEvents();
    const QImage image = view.grab().toImage();
    // White under a black layer at 0.45: 140.
    for (const QPoint at : {QPoint(8, MainWindow::height - 8), QPoint(MainWindow::width - 30, 300)}) {
        // The first point is on the screen at the bottom left, the second in the open panel. 255 *
        // 0.55 is about 140, and the tolerance accepts 128 to 152: white left undimmed, or dimmed
        // twice to about 77, fails.
        const QColor c = image.pixelColor(at);
        EXPECT_NEAR(c.red(), 140, 12) << at.x() << "," << at.y();
        EXPECT_NEAR(c.green(), 140, 12) << at.x() << "," << at.y();
    }
}

} // namespace
} // namespace vantrel
