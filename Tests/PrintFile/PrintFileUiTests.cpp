// The print-a-file window offscreen, with the app's main actor on Qt's loop: its size on two
// screens, the keys, printing that queued nothing, closing once, what the stage and the strip draw
// for a real PDF, the chips, Arabic; the flow row, the tick slider and the preparing window; a file
// named like markup shown as text.
#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/KitFont.h"
#include "Kit/TickSlider.h"
#include "Office/OfficeConverter.h"
#include "PrintFile/Chips.h"
#include "PrintFile/FlowRow.h"
#include "PrintFile/OptionsPane.h"
#include "PrintFile/PaneControls.h"
#include "PrintFile/PrepareWindow.h"
#include "PrintFile/PreviewPane.h"
#include "PrintFile/PrintFileWindow.h"
#include "Runtime/MainActor.h"
#include "Shell/QtExecutor.h"
#include "Support/ShownAsText.h"
#include "Support/TempDir.h"
#include "TableHost.h"
#include "TestPdf.h"
#include "Text/L10n.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

PrinterDirectory::Entry printer(const std::string& serial) {
    BoardInfo board;
    board.serial = serial;
    return {serial, board, false, "Printer"};
}

struct WindowFixture : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<test::TableHost> host = std::make_shared<test::TableHost>();
    int prints = 0;
    bool queue = true;
    std::vector<bool> closes;

    void SetUp() override {
        MainActor::install(std::make_shared<QtExecutor>());
        host->targets = {printer("AABBCCDDEEFF")};
    }
    void TearDown() override {
        QCoreApplication::processEvents();
        MainActor::install(nullptr);
        L10n::shared().setLanguage("en", {});
        QApplication::setLayoutDirection(Qt::LeftToRight);
    }
    // Runs Qt's loop until `done`, at most 60 s of real time; false when it never came.
    static bool until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    // A 3-page A4 PDF whose first page holds a black square 150 pt wide at (100, 500) from its
    // lower-left corner.
    FilePick squarePick() {
        const fs::path pdf = dir / "square.pdf";
        test::writePdf(pdf, {{595.28, 841.89, "0 g 100 500 150 150 re f"}, {}, {}});
        FilePick pick;
        pick.name = "square.pdf";
        pick.files = {pdf.string()};
        pick.pages = 3;
        return pick;
    }
    std::unique_ptr<PrintFileWindow> open(FilePick pick, QRect screen = QRect(0, 0, 1440, 875)) {
        PrintFileWindow::Parts parts;
        parts.screen = screen;
        auto window = std::make_unique<PrintFileWindow>(
            std::move(pick), host,
            [this](const PrintChoice&) {
                ++prints;
                return queue;
            },
            [this](bool printed) { closes.push_back(printed); }, parts);
        window->show();
        window->start();
        return window;
    }
};

} // namespace

TEST_F(WindowFixture, OpensAtItsSizeOnTwoScreensAndARefusalIsASmallCard) {
    for (const auto& [screen, size] : std::vector<std::pair<QRect, QSize>>{{{0, 0, 1440, 875}, {1000, 740}},
                                                                           {{0, 0, 1024, 600}, {984, 552}}}) {
        auto window = open(squarePick(), screen);
        EXPECT_EQ(window->size(), size);
        EXPECT_EQ(window->minimumSize(), QSize(860, 540));
        EXPECT_EQ(window->options()->width(), 440);
    }
    FilePick refused;
    refused.name = "notes.txt";
    refused.error = "file.bad";
    auto card = open(refused);
    EXPECT_EQ(card->width(), 484);
    auto* reason = card->findChild<QLabel*>(QStringLiteral("reason"));
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->text().toStdString(), L10n::t("file.bad"));
    QTest::keyClick(card.get(), Qt::Key_Return);
    EXPECT_EQ(closes, std::vector<bool>{false}) << "Return closes a refusal like its button";
    EXPECT_EQ(prints, 0);
}

TEST_F(WindowFixture, TheStageShowsThePageAsItPrintsAndALeftOutPageIsVeiled) {
    auto window = open(squarePick());
    auto& model = window->model();
    ASSERT_TRUE(until(
        [&] { return model.worker().big(0) && model.worker().thumb(0) && model.previewRev.get() > 0; }));
    window->refresh();
    PreviewStage* stage = window->preview()->stage();
    const QRectF sheet = stage->pictureRect();
    ASSERT_FALSE(sheet.isEmpty());
    auto at = [&](double fx, double fy) {
        const QImage image = stage->grab().toImage();
        return qGray(image.pixel(
            QPoint(int(sheet.left() + fx * sheet.width()), int(sheet.top() + fy * sheet.height()))));
    };
    // The square spans 100 ... 250 pt across and 192 ... 342 pt down an A4 page of 595 x 842.
    EXPECT_LT(at(175 / 595.28, 267 / 841.89), 60) << "the black square is dark on the stage";
    EXPECT_GT(at(450 / 595.28, 700 / 841.89), 235) << "paper white elsewhere";

    model.togglePage(0);
    const QColor veiled = QColor(stage->grab().toImage().pixel(
        QPoint(int(sheet.left() + sheet.width() * 0.75), int(sheet.top() + sheet.height() * 0.85))));
    EXPECT_EQ(veiled.red(), veiled.blue()) << "the veil is the tint";
    EXPECT_GT(veiled.red(), veiled.green());
    ThumbCell* cell = window->preview()->cell(0);
    ASSERT_TRUE(cell);
    const QImage thumb = cell->grab().toImage();
    const QRect box = cell->box();
    const int square = qGray(thumb.pixel(box.left() + int(box.width() * 175 / 595.28),
                                         box.top() + int(box.height() * 267 / 841.89)));
    EXPECT_GT(square, 120) << "a left-out page's thumbnail is drawn at 0.38";
    EXPECT_EQ(model.choice()->pages, (std::vector<std::int64_t>{1, 2}));
}

// A document of 2,000 pages: the strip holds cells only for the pages in view and one on either
// side, and tells the model just those; moving far away builds the cells there and drops the
// others, and the new page stands in the middle of the strip.
TEST_F(WindowFixture, TheStripBuildsOnlyTheCellsInView) {
    const fs::path pdf = dir / "long.pdf";
    test::writePdf(pdf, std::vector<test::PdfPage>(2000));
    FilePick pick;
    pick.name = "long.pdf";
    pick.files = {pdf.string()};
    pick.pages = 2000;
    auto window = open(std::move(pick));
    auto& model = window->model();
    PreviewPane* pane = window->preview();
    QApplication::processEvents();
    const auto cellsNow = [&] {
        std::vector<ThumbCell*> found;
        for (auto* child : pane->strip()->widget()->findChildren<QWidget*>())
            if (auto* cell = dynamic_cast<ThumbCell*>(child))
                found.push_back(cell);
        return found;
    };
    const int inView = pane->strip()->viewport()->width() / 62;
    ASSERT_GT(inView, 3);
    EXPECT_LE(cellsNow().size(), static_cast<std::size_t>(inView + 3));
    EXPECT_EQ(cellsNow().size(), pane->builtCells());
    EXPECT_TRUE(model.visible.contains(0));
    EXPECT_LE(model.visible.size(), static_cast<std::size_t>(inView + 1));
    ASSERT_TRUE(until([&] { return model.worker().thumb(0) != nullptr; }));

    model.go(1500);
    window->refresh();
    // The strip glides there; the current page ends in its middle.
    ASSERT_TRUE(until([&] {
        const ThumbCell* current = pane->cell(1500);
        return current && std::abs(current->mapTo(pane->strip()->viewport(), QPoint(31, 0)).x() -
                                   pane->strip()->viewport()->width() / 2) <= 31;
    }));
    EXPECT_FALSE(pane->cell(0)) << "the cells far behind are gone";
    EXPECT_LE(cellsNow().size(), static_cast<std::size_t>(inView + 3));
    EXPECT_TRUE(model.visible.contains(1500));
    EXPECT_FALSE(model.visible.contains(0));
    EXPECT_TRUE(until([&] { return model.worker().thumb(1500) != nullptr; }));

    // Right to left the pages run from the right, and the current one stays in the middle.
    L10n::shared().setLanguage("ar", {});
    QApplication::setLayoutDirection(Qt::RightToLeft);
    QCoreApplication::processEvents();
    ASSERT_TRUE(pane->strip()->widget()->isRightToLeft());
    model.go(1501);
    window->refresh();
    ASSERT_TRUE(until([&] {
        const ThumbCell* current = pane->cell(1501);
        return current && std::abs(current->mapTo(pane->strip()->viewport(), QPoint(31, 0)).x() -
                                   pane->strip()->viewport()->width() / 2) <= 31;
    }));
    ASSERT_TRUE(pane->cell(1500));
    EXPECT_GT(pane->cell(1500)->x(), pane->cell(1501)->x());
    EXPECT_TRUE(model.visible.contains(1501));
}

// The edge-of-paper note under the borderless option follows the current page's finished preview:
// a page clear of the edges says the option changes nothing; a page that reaches the edge says it
// is printed at its size, or shrunk inside the margin while the option is on.
TEST_F(WindowFixture, TheEdgeOfPaperNoteFollowsTheCurrentPage) {
    const fs::path pdf = dir / "edges.pdf";
    test::writePdf(
        pdf, {{595.28, 841.89, "0 g 100 500 150 150 re f"}, {595.28, 841.89, "0 g 0 0 595.28 841.89 re f"}});
    FilePick pick;
    pick.name = "edges.pdf";
    pick.files = {pdf.string()};
    pick.pages = 2;
    auto window = open(std::move(pick));
    auto& model = window->model();
    auto* note = window->options()->findChild<QLabel*>(QStringLiteral("bleedNote"));
    ASSERT_TRUE(note);
    const auto shown = [&] {
        window->refresh();
        return note->isVisibleTo(window.get()) ? note->text().toStdString() : std::string("(none)");
    };
    // Each change of the options makes the previews again; the note waits for the new one.
    const auto shows = [&](const std::string& text) {
        if (until([&] { return shown() == text; }))
            return true;
        ADD_FAILURE() << shown() << " instead of " << text;
        return false;
    };
    JobPrintOptions o = model.opt.get();
    o.fullBleedFit = false;
    model.setOpt(o);
    EXPECT_TRUE(shows(L10n::t("file.options.nobleed")));
    model.go(1);
    EXPECT_TRUE(shows(L10n::t("file.options.bleed.actual")));
    o.fullBleedFit = true;
    o.fullBleedMarginMm = 4.5;
    model.setOpt(o);
    EXPECT_TRUE(shows(L10n::t("file.options.bleed.fit", "4.5")));
}

// The two-sided section: offered and off, no line; on, the line in the deep colour; with two
// printers ticked the switch is off, greyed and cannot turn, whatever the model holds, and the
// reason shows in the muted colour.
TEST_F(WindowFixture, TheTwoSidedSectionIsOfferedGreyedOrExplained) {
    BoardInfo duplex;
    duplex.serial = "AABBCCDDEEFF";
    duplex.duplex = true;
    BoardInfo other = duplex;
    other.serial = "112233445566";
    host->targets = {{duplex.serial, duplex, false, "Printer"}, {other.serial, other, false, "Other"}};
    auto window = open(squarePick());
    auto& model = window->model();
    auto* options = window->options();
    auto* section = options->findChild<QWidget*>(QStringLiteral("duplexSection"));
    auto* turn = options->findChild<QAbstractButton*>(QStringLiteral("duplexSwitch"));
    auto* line = options->findChild<QLabel*>(QStringLiteral("duplexLine"));
    ASSERT_TRUE(section && turn && line);
    const auto opacity = [](QWidget* w) {
        auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    };
    PrinterPick one;
    one.toggle(duplex.serial);
    model.picks.set(one);
    window->refresh();
    ASSERT_EQ(model.dupWhy(), std::nullopt);
    EXPECT_TRUE(section->isVisibleTo(window.get()));
    EXPECT_TRUE(turn->isEnabled());
    EXPECT_FALSE(turn->isChecked());
    EXPECT_EQ(opacity(turn), 1.0);
    EXPECT_FALSE(line->isVisibleTo(window.get()));

    turn->click();
    window->refresh();
    EXPECT_TRUE(model.opt.get().duplex);
    EXPECT_TRUE(turn->isChecked());
    ASSERT_TRUE(line->isVisibleTo(window.get()));
    EXPECT_EQ(line->text().toStdString(), L10n::t("file.duplex.on"));
    EXPECT_EQ(line->palette().color(QPalette::WindowText), Kel::deep());

    PrinterPick both = one;
    both.toggle(other.serial);
    model.picks.set(both);
    window->refresh();
    ASSERT_EQ(model.dupWhy(), std::optional<std::string>("file.duplex.many"));
    EXPECT_TRUE(model.opt.get().duplex) << "the model keeps the choice";
    EXPECT_FALSE(turn->isEnabled());
    EXPECT_FALSE(turn->isChecked());
    EXPECT_DOUBLE_EQ(opacity(turn), 0.45);
    ASSERT_TRUE(line->isVisibleTo(window.get()));
    EXPECT_EQ(line->text().toStdString(), L10n::t("file.duplex.many"));
    EXPECT_EQ(line->palette().color(QPalette::WindowText), Kel::muted());
    turn->click();
    EXPECT_TRUE(model.opt.get().duplex) << "a greyed switch does not turn";
}

// The darkness slider is bound to the model both ways: moving it sets the darkness alone, and a
// darkness the model gets from elsewhere moves it. A layout note of the model shows in amber
// above the buttons, across the pane, and goes when the model clears it.
TEST_F(WindowFixture, TheDarknessSliderIsBoundToTheModelAndTheLayoutNoteShowsAboveTheButtons) {
    auto window = open(squarePick());
    auto& model = window->model();
    model.optOpen.set(true);
    window->refresh();
    JobPrintOptions before = model.opt.get();
    before.fullBleedFit = true;
    before.fullBleedMarginMm = 3;
    model.setOpt(before);
    window->refresh();
    TickSlider* slider = window->options()->darknessSlider();
    slider->setValue(3);
    JobPrintOptions expected = before;
    expected.darkness = 3;
    EXPECT_EQ(model.opt.get(), expected);
    JobPrintOptions lighter = model.opt.get();
    lighter.darkness = -2;
    model.setOpt(lighter);
    window->refresh();
    EXPECT_EQ(slider->value(), -2);
    EXPECT_EQ(model.opt.get().darkness, -2);

    QLabel* note = window->options()->noteLabel();
    EXPECT_FALSE(note->isVisibleTo(window.get()));
    model.layoutNote.set("file.office.layout");
    window->refresh();
    ASSERT_TRUE(note->isVisibleTo(window.get()));
    EXPECT_EQ(note->text().toStdString(), L10n::t("file.office.layout"));
    EXPECT_EQ(note->palette().color(QPalette::WindowText), Kel::amberText());
    EXPECT_LT(note->mapTo(window->options(), QPoint(0, 0)).y(),
              window->options()->printButton()->mapTo(window->options(), QPoint(0, 0)).y());
    EXPECT_GE(note->width(), window->options()->printButton()->width() * 3) << "across the pane";
    model.layoutNote.set(std::nullopt);
    window->refresh();
    EXPECT_FALSE(note->isVisibleTo(window.get()));
}

// A workbook's card: one row per sheet with its pages or "empty", a list that stops growing at
// 150 and scrolls, and the gridlines row asking for a new layout with the flag flipped and the
// rest of the wanted layout kept.
TEST_F(WindowFixture, TheExcelCardListsTheSheetsUpTo150AndAsksForGridlines) {
    OfficeConverter converter(OfficeConverter::Settings{.cacheDir = dir / "cache"});
    const fs::path pdf = dir / "book.pdf";
    test::writePdf(pdf, {{}, {}, {}});
    OfficeLayoutInfo info;
    info.kind = OfficeKind::calc;
    info.pages = 3;
    for (int i = 0; i < 30; ++i)
        info.sheets.push_back({i, "Sheet " + std::to_string(i + 1), i == 1 ? 0 : (i == 0 ? 2 : 1), false});
    info.pages = 2 + 28;
    FilePick pick;
    pick.name = "book.xlsx";
    pick.files = {pdf.string()};
    pick.pages = 3;
    pick.office =
        std::make_shared<OfficeSession>(converter, dir / "book.xlsx", dir / "work", dir / "work/in.xlsx");
    pick.officeInfo = info;
    std::mutex lock; // the layout runs on a thread of its own
    std::vector<OfficeOptions> asked;
    PrintFileWindow::Parts parts;
    parts.screen = QRect(0, 0, 1440, 875);
    parts.seams.layout = [&](const OfficeOptions& o, const std::shared_ptr<CancelFlag>&) {
        std::lock_guard guard(lock);
        asked.push_back(o);
        OfficeConverter::Result failed;
        failed.errorKey = "file.office.layout";
        return failed;
    };
    auto window = std::make_unique<PrintFileWindow>(
        pick, host, [](const PrintChoice&) { return true; }, [](bool) {}, parts);
    window->show();
    window->start();
    auto& model = window->model();
    ASSERT_TRUE(model.excel());
    window->refresh();
    auto* list = window->options()->findChild<QScrollArea*>(QStringLiteral("sheetList"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->height(), 150) << "thirty rows stop at 150 and scroll";
    std::vector<CheckRow*> rows;
    for (auto* child : list->widget()->findChildren<QWidget*>())
        if (auto* row = dynamic_cast<CheckRow*>(child))
            rows.push_back(row);
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(rows[0]->text().toStdString(), "Sheet 1");
    EXPECT_EQ(rows[0]->right().toStdString(), "2 pages");
    EXPECT_EQ(rows[1]->right().toStdString(), L10n::t("file.excel.empty"));
    EXPECT_GT(list->widget()->height(), list->viewport()->height());

    auto* grid = window->options()->findChild<CheckRow*>(QStringLiteral("gridRow"));
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->text().toStdString(), L10n::t("file.excel.grid"));
    EXPECT_FALSE(grid->on());
    const OfficeOptions wanted = model.want.get();
    grid->click();
    ASSERT_TRUE(until([&] {
        std::lock_guard guard(lock);
        return !asked.empty() && !model.busy.get();
    }));
    OfficeOptions flipped = wanted;
    flipped.grid = true;
    std::lock_guard guard(lock);
    EXPECT_EQ(asked.front(), flipped);
    window->refresh();
    EXPECT_EQ(window->options()->noteLabel()->text().toStdString(), L10n::t("file.office.layout"))
        << "the failed layout's note";
}

TEST_F(WindowFixture, UnderTheStageTheWindowSaysWhenAPageIsShrunkOntoAPaper) {
    L10n::shared().setLanguage("en", {});
    const fs::path pdf = dir / "a3-and-a4.pdf";
    test::writePdf(pdf, {{841.89, 1190.55, "0 g 100 500 150 150 re f"}, {}});
    FilePick pick;
    pick.name = "a3-and-a4.pdf";
    pick.files = {pdf.string()};
    pick.pages = 2;
    auto window = open(pick);
    auto& model = window->model();
    auto* note = window->findChild<QLabel*>(QStringLiteral("shrinkNote"));
    ASSERT_TRUE(note);
    for (const std::int64_t page : {0, 1}) {
        model.go(page);
        ASSERT_TRUE(until([&] { return model.worker().big(page) != nullptr; }));
        window->refresh();
        EXPECT_EQ(!note->isHidden(), page == 0) << page;
        if (page == 0) {
            EXPECT_EQ(note->text().toStdString(),
                      "This page is larger than any paper the printer takes - it is shrunk to fit on A4.");
        }
    }
}

TEST_F(WindowFixture, KeysPrintCloseAndMoveButLeaveTheFieldsTheirCursor) {
    auto window = open(squarePick());
    auto& model = window->model();
    QTest::keyClick(window.get(), Qt::Key_Right);
    EXPECT_EQ(model.cur.get(), 1);
    QTest::keyClick(window.get(), Qt::Key_End);
    EXPECT_EQ(model.cur.get(), 2);
    QTest::keyClick(window.get(), Qt::Key_Home);
    EXPECT_EQ(model.cur.get(), 0);

    QLineEdit* copies = window->options()->copiesField();
    copies->setFocus();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(until([&] { return QApplication::focusWidget() == copies; }));
    QTest::keyClick(copies, Qt::Key_Right);
    EXPECT_EQ(model.cur.get(), 0) << "the arrow moves the field's cursor";

    // Nothing queued: the window stays and says so.
    queue = false;
    QTest::keyClick(copies, Qt::Key_Return);
    EXPECT_EQ(prints, 1);
    EXPECT_TRUE(closes.empty());
    EXPECT_FALSE(window->printed());
    EXPECT_TRUE(window->options()->noteLabel()->isVisibleTo(window.get()));
    EXPECT_EQ(window->options()->noteLabel()->text().toStdString(), L10n::t("file.print.failed"));

    queue = true;
    QTest::keyClick(copies, Qt::Key_Enter);
    EXPECT_EQ(prints, 2);
    EXPECT_EQ(closes, std::vector<bool>{true});
    window->close();
    EXPECT_EQ(closes.size(), 1u) << "the close handling runs once";
}

TEST_F(WindowFixture, EscapeClosesWhileCopiesAreTypedAndChipsAreMarkedPurple) {
    auto window = open(squarePick());
    Chips* paper = window->options()->paperChips();
    ASSERT_EQ(paper->chipCount(), 6) << "a PDF offers its own size first";
    paper->chip(2)->click(); // A5
    EXPECT_EQ(window->model().paper.get(), Paper::a5);
    window->refresh();
    const QImage marked = paper->chip(2)->grab().toImage();
    const QColor fill(marked.pixel(8, marked.height() / 2));
    EXPECT_EQ(fill, QColor(0x93, 0x27, 0x8F)) << "the marked chip is purple";
    const QColor plain(paper->chip(1)->grab().toImage().pixel(8, marked.height() / 2));
    EXPECT_EQ(plain, QColor(Qt::white));

    QLineEdit* copies = window->options()->copiesField();
    copies->setFocus();
    QApplication::setActiveWindow(window.get());
    copies->selectAll();
    QTest::keyClicks(copies, "12a");
    EXPECT_EQ(window->model().copies.get(), 12);
    EXPECT_EQ(copies->text(), QStringLiteral("12")) << "the letter does not stay";
    QTest::keyClick(copies, Qt::Key_Escape);
    EXPECT_EQ(closes, std::vector<bool>{false});
    EXPECT_EQ(prints, 0);
}

TEST_F(WindowFixture, AChangeToArabicMirrorsAndRelabelsAnOpenWindow) {
    auto window = open(squarePick());
    QCoreApplication::processEvents();
    EXPECT_LT(window->preview()->geometry().left(), window->options()->geometry().left());
    L10n::shared().setLanguage("ar", {});
    QApplication::setLayoutDirection(Qt::RightToLeft);
    QCoreApplication::processEvents();
    EXPECT_GT(window->preview()->geometry().left(), window->options()->geometry().left());
    EXPECT_EQ(window->windowTitle().toStdString(), L10n::t("file.title"));
    // Three to ten pages take the plural ("صفحات"), not the singular of eleven upwards.
    EXPECT_EQ(window->options()->printButton()->text().toStdString(), "طباعة 3 صفحات");
}

// A file named like markup shows its name as it is: in the window, on the refusal card and in the
// preparing window.
TEST_F(WindowFixture, AFileNamedLikeMarkupShowsAsText) {
    const auto expectText = [](QWidget* widget, const std::string& name, const char* where) {
        const test::ShownAsText shown = test::shownAsText({widget}, name);
        EXPECT_EQ(shown.faults, std::vector<std::string>{}) << where;
        EXPECT_GE(shown.shown, 1) << where;
    };
    FilePick pick = squarePick();
    pick.name = test::markupName + ".pdf";
    auto window = open(pick);
    expectText(window.get(), pick.name, "window");
    window.reset();
    FilePick refused;
    refused.name = test::markupName + ".txt";
    refused.error = "file.bad";
    auto card = open(refused);
    expectText(card.get(), refused.name, "refusal");
    card.reset();
    PrepareWindow prepare(test::markupName + ".docx", [] {});
    prepare.show();
    expectText(&prepare, test::markupName + ".docx", "preparing");
    prepare.setDone();
}

TEST(FlowRowLayout, WrapsLikeWordsAndNeverShrinksAnItem) {
    const std::vector<QSize> three(3, QSize(60, 20));
    EXPECT_EQ(FlowRow::measure(three, 130, 8), QSize(130, 48));
    const auto at = FlowRow::place(three, QRect(0, 0, 130, 48), 8);
    EXPECT_EQ(at, (std::vector<QPoint>{{0, 0}, {68, 0}, {0, 28}}));
    EXPECT_EQ(FlowRow::measure(three, std::nullopt, 8), QSize(196, 20)) << "one row without a width";
    EXPECT_EQ(FlowRow::measure({}, 100, 8).height(), 0);
    EXPECT_EQ(FlowRow::measure({{60, 20}, {200, 30}}, 130, 8), QSize(130, 58)) << "a wide item stands alone";
    // 60 + 8 + 62 = 130 fits exactly; one more pixel goes to the next row.
    EXPECT_EQ(FlowRow::measure({{60, 20}, {62, 20}}, 130, 8).height(), 20);
    EXPECT_EQ(FlowRow::measure({{60, 20}, {63, 20}}, 130, 8).height(), 48);
}

TEST(TickSliderControl, SnapsToStepsAndStepsWithinItsRange) {
    int moved = 0;
    TickSlider slider(-5, 5, 0, [&] { ++moved; });
    slider.resize(232, 28);
    EXPECT_DOUBLE_EQ(slider.thumbX(0), 116);
    EXPECT_DOUBLE_EQ(slider.thumbX(-5), 6);
    EXPECT_EQ(slider.stepAt(-40), -5);
    EXPECT_EQ(slider.stepAt(400), 5);
    EXPECT_EQ(slider.stepAt(6 + 22 * 0.5), -4) << "half-way goes away from the start";
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(116, 10));
    EXPECT_EQ(moved, 0) << "the current tick changes nothing";
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(226, 10));
    EXPECT_EQ(slider.value(), 5);
    EXPECT_EQ(moved, 1) << "a jump over several ticks is one move";
    QTest::keyClick(&slider, Qt::Key_Right);
    EXPECT_EQ(slider.value(), 5);
    EXPECT_EQ(moved, 1);

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&slider);
    ASSERT_TRUE(accessible);
    ASSERT_TRUE(accessible->actionInterface());
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("5"));
    accessible->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(slider.value(), 5);
    for (int i = 0; i < 12; ++i)
        accessible->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(slider.value(), -5);
    EXPECT_EQ(moved, 11);
    QTest::keyClick(&slider, Qt::Key_Left);
    EXPECT_EQ(slider.value(), -5);
}

TEST(PrepareWindowClose, CancelsOnceAndNeverAfterTheOwnerEndedIt) {
    int cancels = 0;
    PrepareWindow window("report.docx", [&] { ++cancels; });
    window.show();
    window.close();
    window.show();
    window.close();
    EXPECT_EQ(cancels, 1);
    PrepareWindow ended("report.docx", [&] { ++cancels; });
    ended.show();
    ended.setDone();
    ended.close();
    EXPECT_EQ(cancels, 1);
}

namespace vantrel {
namespace {

// A check row too narrow for its text wraps it onto more lines and grows to hold them; nothing is cut.
TEST(CheckRowText, WrapsALongTextAndGrowsToItsLines) {
    QWidget holder;
    auto* column = new QVBoxLayout(&holder);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new CheckRow([] {}, &holder);
    column->addWidget(row);
    column->addStretch(1);
    const QString text = QString::fromStdString(L10n::t("settings.fullbleed"));
    row->set(text, {}, true);
    holder.resize(260, 400);
    holder.show();
    QApplication::processEvents();
    const QFontMetrics metrics(KitFont::font(13));
    ASSERT_GT(metrics.horizontalAdvance(text), row->textBox(row->width()).width()) << "needs two lines";
    EXPECT_GE(row->heightForWidth(row->width()), 2 * metrics.height());
    EXPECT_GE(row->height(), row->heightForWidth(row->width()));
    // Wide enough, it keeps one line.
    holder.resize(900, 400);
    QApplication::processEvents();
    EXPECT_LT(row->height(), 2 * metrics.height());
}

} // namespace
} // namespace vantrel

namespace {

// -1 when the sign drawn on `key` points left, +1 when right: the tip's row of ink lies further
// out than the ends of its arms. Read from the whole window's picture, as it is drawn on screen.
int pointing(QWidget* window, QWidget* key) {
    const QImage image = window->grab().toImage().copy(QRect(key->mapTo(window, QPoint(0, 0)), key->size()));
    int top = image.height(), bottom = -1;
    std::vector<std::pair<int, int>> ink;
    // Inside the outline; the sign is drawn darker than the outline even while the key is off.
    for (int y = 4; y < image.height() - 4; ++y)
        for (int x = 4; x < image.width() - 4; ++x)
            if (image.pixelColor(x, y).lightness() < 200) {
                ink.emplace_back(x, y);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (ink.empty())
        return 0;
    const int middle = (top + bottom) / 2;
    double arms = 0, tip = 0;
    int armCount = 0, tipCount = 0;
    for (const auto& [x, y] : ink) {
        if (y <= top + 1) {
            arms += x;
            ++armCount;
        } else if (std::abs(y - middle) <= 1) {
            tip += x;
            ++tipCount;
        }
    }
    if (!armCount || !tipCount)
        return 0;
    return tip / tipCount < arms / armCount ? -1 : 1;
}

} // namespace

TEST_F(WindowFixture, ThePageKeysPointTheWayThePagesGoInBothDirections) {
    for (const char* code : {"en", "ar"}) {
        SCOPED_TRACE(code);
        L10n::shared().setLanguage(code, {});
        QApplication::setLayoutDirection(L10n::rightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        auto window = open(squarePick());
        QCoreApplication::processEvents();
        auto* previous = window->findChild<QAbstractButton*>(QStringLiteral("previousPage"));
        auto* next = window->findChild<QAbstractButton*>(QStringLiteral("nextPage"));
        ASSERT_TRUE(previous && next);
        const int ahead = L10n::rightToLeft() ? -1 : 1; // where the next page lies
        EXPECT_EQ(next->mapToGlobal(QPoint(0, 0)).x() > previous->mapToGlobal(QPoint(0, 0)).x(), ahead == 1);
        EXPECT_EQ(pointing(window.get(), next), ahead);
        EXPECT_EQ(pointing(window.get(), previous), -ahead);
    }
}
