// The print-a-file window offscreen, with the app's main actor on Qt's loop: its size on two
// screens, the keys, printing that queued nothing, closing once, what the stage and the strip draw
// for a real PDF, the chips, Arabic; the flow row, the tick slider and the preparing window.
#include "Kit/KitButton.h"
#include "Kit/TickSlider.h"
#include "PrintFile/Chips.h"
#include "PrintFile/FlowRow.h"
#include "PrintFile/OptionsPane.h"
#include "PrintFile/PrepareWindow.h"
#include "PrintFile/PreviewPane.h"
#include "PrintFile/PrintFileWindow.h"
#include "Runtime/MainActor.h"
#include "Shell/QtExecutor.h"
#include "Support/TempDir.h"
#include "TableHost.h"
#include "TestPdf.h"
#include "Text/L10n.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>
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
    ThumbCell* cell = window->preview()->cells().at(0);
    const QImage thumb = cell->grab().toImage();
    const QRect box = cell->box();
    const int square = qGray(thumb.pixel(box.left() + int(box.width() * 175 / 595.28),
                                         box.top() + int(box.height() * 267 / 841.89)));
    EXPECT_GT(square, 120) << "a left-out page's thumbnail is drawn at 0.38";
    EXPECT_EQ(model.choice()->pages, (std::vector<std::int64_t>{1, 2}));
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
    EXPECT_EQ(window->options()->printButton()->text().toStdString(), L10n::t("file.print.pages", 3));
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
