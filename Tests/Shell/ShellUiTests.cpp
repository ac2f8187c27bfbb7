// The shell's widgets offscreen: the tray icon painted at every size a tray asks for (square,
// letter, status dot, bell), the menu titled in the language of the moment as it opens and reading
// from the right in Arabic, the tooltip kept plain, where the main window goes on the screens there are, and
// what counts as the user being in a dialog.
#include "Kit/Kel.h"
#include "PrintFile/PrepareWindow.h"
#include "Shell/MainWindow.h"
#include "Shell/OpenDialogs.h"
#include "Shell/QtLanguage.h"
#include "Shell/TrayIconArt.h"
#include "Shell/TrayMenu.h"
#include "Support/TempDir.h"
#include "Text/L10n.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTextDocument>
#include <climits>
#include <gtest/gtest.h>

using namespace vantrel;

namespace {

bool near(QColor a, QColor b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

QColor at(const QImage& image, QPointF point) {
    return image.pixelColor(static_cast<int>(point.x()), static_cast<int>(point.y()));
}

} // namespace

TEST(TrayIcon, squareLetterDotAndBellAtEverySize) {
    for (Severity level :
         {Severity::ok, Severity::busy, Severity::info, Severity::attention, Severity::error}) {
        const QColor dot = Kel::colorFromHex(trayDotColor(level));
        for (bool bell : {false, true}) {
            for (int px : {16, 22, 24, 32, 48}) {
                SCOPED_TRACE(std::to_string(px) + (bell ? " bell" : "") + " " + dot.name().toStdString());
                const QImage image = TrayIconArt::image(dot, bell, px);
                ASSERT_EQ(image.size(), QSize(px, px));
                EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "the square's rounded corner";
                EXPECT_TRUE(near(at(image, TrayIconArt::dotCentre(px)), dot));
                EXPECT_TRUE(near(at(image, TrayIconArt::bellCentre(px)),
                                 bell ? TrayIconArt::bellColor : Kel::purple()));
                EXPECT_TRUE(near(image.pixelColor(px * 3 / 18, px * 9 / 18), Kel::purple()))
                    << "the square's left side";
                int white = 0;
                for (int y = px / 4; y < px * 3 / 4; ++y) {
                    for (int x = px / 6; x < px * 11 / 18; ++x)
                        white += near(image.pixelColor(x, y), Qt::white, 40) ? 1 : 0;
                }
                EXPECT_GT(white, px / 4) << "the letter";
            }
        }
    }
}

TEST(TrayMenu, titledInTheLanguageOfTheMomentAsItOpens) {
    int wifi = 0;
    int quits = 0;
    TrayMenu tray({.open = [] {},
                   .printFile = [] {},
                   .canPrintFile = [] { return false; },
                   .testWifi = [&] { ++wifi; },
                   .testUsb = [] {},
                   .quit = [&] { ++quits; }});
    const auto titles = [&] {
        std::vector<std::string> out;
        for (QAction* action : tray.menu().actions())
            out.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        return out;
    };
    L10n::shared().setLanguage("en", {});
    tray.menu().popup(QPoint(0, 0));
    tray.menu().hide();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Open", "Print a file…", "Print test sheet (Wi-Fi)",
                                                  "Print test sheet (USB)", "-", "Quit"}));
    EXPECT_FALSE(tray.menu().actions()[1]->isEnabled());

    L10n::shared().setLanguage("ar", {});
    EXPECT_EQ(titles()[0], "Open") << "titles change only when the menu opens";
    tray.menu().popup(QPoint(0, 0));
    tray.menu().hide();
    EXPECT_EQ(titles()[0], L10n::t("tray.open"));
    EXPECT_EQ(titles()[5], L10n::t("tray.exit"));
    EXPECT_NE(titles()[0], "Open");
    EXPECT_EQ(tray.menu().layoutDirection(), Qt::RightToLeft);
    L10n::shared().setLanguage("en", {});

    tray.menu().actions()[2]->trigger();
    tray.menu().actions()[5]->trigger();
    EXPECT_EQ(wifi, 1);
    EXPECT_EQ(quits, 1);
}

namespace {

// Where the words of each entry of the open menu begin and end as drawn: the leftmost and the
// rightmost column of dark pixels in the entry's rectangle.
std::vector<std::pair<int, int>> entryInk(QMenu& menu) {
    menu.popup(QPoint(0, 0));
    // As the window shows on the screen (a grab would paint it anew, with the widget's direction).
    QApplication::processEvents();
    const QImage image = menu.screen()->grabWindow(menu.winId()).toImage();
    std::vector<std::pair<int, int>> out;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator())
            continue;
        const QRect rect = menu.actionGeometry(action);
        int left = rect.right(), right = rect.left();
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                if (image.pixelColor(x, y).lightness() < 110) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        out.emplace_back(left, right);
    }
    menu.hide();
    return out;
}

// Whether the entries' words share their leading edge (the right one in right-to-left text), the
// other edge following each entry's length.
::testing::AssertionResult wordsLead(QMenu& menu, bool rightToLeft) {
    const auto ink = entryInk(menu);
    int leadLow = INT_MAX, leadHigh = INT_MIN, endLow = INT_MAX, endHigh = INT_MIN;
    for (const auto& [left, right] : ink) {
        const int lead = rightToLeft ? right : left;
        const int end = rightToLeft ? left : right;
        leadLow = std::min(leadLow, lead);
        leadHigh = std::max(leadHigh, lead);
        endLow = std::min(endLow, end);
        endHigh = std::max(endHigh, end);
    }
    if (ink.size() == 5 && leadHigh - leadLow <= 2 && endHigh - endLow > 20)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "leading edges " << leadLow << "..." << leadHigh << ", ends " << endLow << "..." << endHigh
           << " over " << ink.size() << " entries";
}

TrayMenu::Actions idleActions() {
    return {.open = [] {},
            .printFile = [] {},
            .canPrintFile = [] { return true; },
            .testWifi = [] {},
            .testUsb = [] {},
            .quit = [] {}};
}

} // namespace

// With Qt following the app's language, as in the app: the menu reads from the right in Arabic,
// made in Arabic (a start in Arabic) or switched to it, and from the left again in English; also
// where Qt's own tables are missing.
TEST(TrayMenu, itsWordsStandAtTheRightInArabicAtStartAndAfterASwitch) {
    QApplication::setStyle(QStringLiteral("Fusion")); // the app's
    const test::TempDir noTables;
    for (const auto& tables : {QtLanguage::folder(), noTables.path()}) {
        SCOPED_TRACE(tables.string());
        const QtLanguage qt(tables);
        L10n::shared().setLanguage("ar", {});
        {
            TrayMenu tray(idleActions());
            EXPECT_TRUE(wordsLead(tray.menu(), true)) << "made in Arabic";
        }
        L10n::shared().setLanguage("en", {});
        TrayMenu tray(idleActions());
        EXPECT_TRUE(wordsLead(tray.menu(), false)) << "English";
        L10n::shared().setLanguage("ar", {});
        EXPECT_TRUE(wordsLead(tray.menu(), true)) << "switched to Arabic";
        L10n::shared().setLanguage("en", {});
        EXPECT_TRUE(wordsLead(tray.menu(), false)) << "back to English";
    }
}

TEST(TrayMenu, tooltipsStayPlainText) {
    QTextDocument shown;
    const QString tip = TrayMenu::tooltipText("KEL VANTREL - Printing: <b>bold</b> & co");
    if (Qt::mightBeRichText(tip))
        shown.setHtml(tip);
    else
        shown.setPlainText(tip);
    EXPECT_EQ(shown.toPlainText().toStdString(), "KEL VANTREL - Printing: <b>bold</b> & co");
    EXPECT_EQ(TrayMenu::tooltipText("KEL VANTREL - Ready"), QString("KEL VANTREL - Ready"));
}

TEST(MainWindow, placedOnAScreenThereIs) {
    const QSize size(760, 620);
    const std::vector<QRect> two = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    struct Row {
        std::optional<QPoint> saved;
        std::vector<QRect> screens;
        QPoint expected;
    };
    const std::vector<Row> rows = {
        {std::nullopt, two, QPoint(580, 230)},
        {QPoint(100, 100), two, QPoint(100, 100)},
        {QPoint(2000, 300), two, QPoint(2000, 300)},
        {QPoint(1800, 300), two, QPoint(1920, 300)}, // mostly on the second: moved onto it
        {QPoint(2800, 900), two, QPoint(2440, 404)}, // off the second's corner
        {QPoint(5000, 5000), {QRect(0, 0, 1920, 1080)}, QPoint(1160, 460)}, // a screen that is gone
        {QPoint(-400, -50), {QRect(0, 0, 600, 500)}, QPoint(0, 0)},         // larger than the screen
    };
    for (const auto& row : rows) {
        EXPECT_EQ(MainWindow::placeOn(row.saved, size, row.screens), row.expected)
            << (row.saved ? row.saved->x() : -1) << "," << (row.saved ? row.saved->y() : -1);
    }
}

// What holds an app update back: a print-a-file pick and its window, the open panel, the window
// that says a document is being laid out, a sheet or a question over the main window and any
// other dialog, modal or not; a closed one no longer does.
TEST(OpenDialogs, everyPrintWindowSheetAndQuestionCounts) {
    Shell shell;
    QWidget main;
    main.show();
    EXPECT_FALSE(dialogOpen(shell));

    shell.filePick.set(std::make_shared<const FilePick>());
    EXPECT_TRUE(dialogOpen(shell)) << "a pick shows in the print-a-file window";
    shell.filePick.set(nullptr);
    shell.picking = true;
    EXPECT_TRUE(dialogOpen(shell)) << "the open panel";
    shell.picking = false;

    PrepareWindow preparing("Report.docx", [] {});
    preparing.show();
    EXPECT_TRUE(dialogOpen(shell)) << "the preparing window";
    preparing.setDone();
    preparing.hide();
    EXPECT_FALSE(dialogOpen(shell));

    QMessageBox question(&main);
    question.setWindowModality(Qt::WindowModal);
    question.open();
    EXPECT_TRUE(dialogOpen(shell)) << "a question";
    question.done(0);
    EXPECT_FALSE(dialogOpen(shell));

    QDialog sheet(&main);
    sheet.show(); // not modal at all
    EXPECT_TRUE(dialogOpen(shell)) << "a sheet";
    sheet.hide();
    EXPECT_FALSE(dialogOpen(shell));
}
