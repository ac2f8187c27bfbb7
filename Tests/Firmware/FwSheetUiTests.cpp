/*
 * Checks the firmware update sheet in two stages: deriveSheet turns a set of facts into a look of
 * texts, progress, error flag and button, and FwForceView draws that look. The first test compares
 * derived looks with a table of expected values and needs no widget. The second feeds looks from
 * the same function into one real widget, so it depends on the derivation as well as the drawing.
 * Both tests set the shared language to English first, because the expected texts are literal
 * English.
 */
#include "Firmware/FwForceView.h"
#include "Firmware/FwSheet.h"
#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Support/FwSheetSample.h"
#include "Text/L10n.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

// The sample, with the chosen serial in small letters and a name that looks like markup.
FwSheetFacts facts(FwPhase phase, int pct = 0) {
    // The chosen serial and name are overwritten after the sample is built; other serials, such as
    // the one in ui, stay as the sample set them.
    FwSheetFacts f = test::fwSheetSample(phase, pct);
    f.chosenSerial = "a1b2c3d4e5f6";
    f.name = "Office <b>printer</b>";
    return f;
}

TEST(FwSheet, DeriveTable) {
    L10n::shared().setLanguage("en", {});
    using S = std::optional<std::string>;
    using P = std::optional<int>;
    // Takes the facts by value, so each row alters its own copy and no change leaks into another
    // row.
    const auto with = [](FwSheetFacts f, auto change) {
        change(f);
        return f;
    };
    // Rows are filled by position, so the field order matters. An empty status, progress or button
    // means that part is absent, whereas progress -1 means work is under way with no known amount.
    // The two waiting rows differ only in record->ota: with 3 set, the message about another
    // device wins over the one about a busy printer. A failure whose ui.serial is a different one
    // yields no error and the ordinary "Update now" instead of "Try again".
    const struct {
        const char* what;
        FwSheetFacts facts;
        S status;
        P progress;
        bool error;
        S button;
    } rows[] = {
        {"downloading", facts(FwPhase::downloading, 7), "Downloading 7%", 7, false, {}},
        {"checking", facts(FwPhase::checking, 0), "Checking the printer…", -1, false, {}},
        {"uploading 42", facts(FwPhase::uploading, 42), "Updating 42%", 42, false, {}},
        {"uploading 140", facts(FwPhase::uploading, 140), "Updating 140%", 140, false, {}},
        {"verifying", facts(FwPhase::verifying, 100), "Verifying…", -1, false, {}},
        {"restarting", facts(FwPhase::restarting, 100), "Restarting…", -1, false, {}},
        {"copying", facts(FwPhase::copying, 43), "Copying 43%", 43, false, {}},
        {"another device updates",
         with(facts(FwPhase::idle), [](auto& f) { f.record->ota = 3, f.waiting = true; }),
         "Another device is updating this printer - wait a moment.",
         {},
         false,
         {}},
        {"armed, busy",
         with(facts(FwPhase::idle), [](auto& f) { f.waiting = true; }),
         "The printer is busy with someone's job - the update starts by itself as soon as it is free.",
         {},
         false,
         {}},
        {"failed here",
         with(facts(FwPhase::failed), [](auto& f) { f.ui.errorKey = "fw.err.busy"; }),
         "The printer is busy – try again in a moment",
         {},
         true,
         "Try again"},
        {"failed, timeout on its own network",
         with(facts(FwPhase::failed), [](auto& f) { f.ui.errorKey = "fw.err.timeout", f.ui.direct = true; }),
         "The printer did not come back after the update – check it, then try again Then connect this "
         "computer to "
         "the printer's Wi-Fi again.",
         {},
         true,
         "Try again"},
        {"failed elsewhere",
         with(facts(FwPhase::failed), [](auto& f) { f.ui.serial = "FFFFFFFFFFFF"; }),
         {},
         {},
         false,
         "Update now"},
        {"at rest", facts(FwPhase::idle), {}, {}, false, "Update now"},
        {"done", facts(FwPhase::done, 100), {}, {}, false, "Update now"},
    };
    for (const auto& row : rows) {
        // The percentage is not capped here: 140 stays 140 in both the status and the progress,
        // and limiting the bar is left to the view.
        const FwSheetLook look = deriveSheet(row.facts);
        EXPECT_EQ(look.status, row.status) << row.what;
        EXPECT_EQ(look.progress, row.progress) << row.what;
        EXPECT_EQ(look.error, row.error) << row.what;
        EXPECT_EQ(look.button, row.button) << row.what;
        // The title is the same in every row, whatever the phase.
        EXPECT_EQ(look.title, "The printer's firmware needs an update");
    }
    // The body carries the name with its markup characters unescaped, so whatever displays it must
    // treat it as plain text.
    EXPECT_EQ(deriveSheet(facts(FwPhase::idle)).body,
              "Office <b>printer</b> runs firmware 2.4.1. Update it to 2.5.0 - the driver and the printer's "
              "firmware "
              "must match. Print jobs for this printer wait, and print by themselves once it is done.");
    // With the printer's version empty and no release, each missing version becomes a question
    // mark and the sentence keeps its shape.
    const auto unknown =
        with(facts(FwPhase::idle), [](auto& f) { f.printerVersion.clear(), f.release.reset(); });
    EXPECT_NE(deriveSheet(unknown).body.find("runs firmware ?. Update it to ? -"), std::string::npos);
}

TEST(FwForceView, DrawsTheLookAndKeepsClicksFromWhatLiesBelow) {
    L10n::shared().setLanguage("en", {});
    QWidget window;
    window.resize(700, 560);
    auto* below = new QPushButton(QStringLiteral("below"), &window);
    below->setGeometry(10, 10, 120, 40);
    int belowClicks = 0;
    QObject::connect(below, &QPushButton::clicked, [&] { ++belowClicks; });
    // Created after the button with the same parent, so Qt stacks the sheet above it; the window
    // owns and deletes both.
    auto* sheet = new FwForceView(&window);
    sheet->setGeometry(0, 0, 700, 560);
    int pressed = 0;
    sheet->setAction([&] { ++pressed; });
    window.show();

    sheet->show(deriveSheet(facts(FwPhase::uploading, 42)));
    QApplication::processEvents();
    // isVisibleTo asks about visibility relative to the sheet, so the answer doesn't depend on the
    // window itself being on screen.
    EXPECT_FALSE(sheet->button()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->bar()->maximum(), 100);
    EXPECT_EQ(sheet->bar()->value(), 42);
    EXPECT_EQ(sheet->percentLabel()->text(), QStringLiteral("42%"));
    EXPECT_EQ(sheet->statusLabel()->text(), QStringLiteral("Updating 42%"));

    // The same sheet is reused, so each show must replace what the last one left. Here the bar
    // stops at its maximum of 100 while the label still reads 140%.
    sheet->show(deriveSheet(facts(FwPhase::uploading, 140)));
    EXPECT_EQ(sheet->bar()->value(), 100);
    EXPECT_EQ(sheet->percentLabel()->text(), QStringLiteral("140%"));

    sheet->show(deriveSheet(facts(FwPhase::verifying, 100)));
    // Progress -1 arrives as a maximum of 0, which QProgressBar draws as a busy indicator when its
    // minimum is 0 too.
    EXPECT_EQ(sheet->bar()->maximum(), 0) << "a bar without a known amount";
    EXPECT_FALSE(sheet->percentLabel()->isVisibleTo(sheet));

    auto failed = facts(FwPhase::failed);
    failed.ui.errorKey = "fw.err.busy";
    sheet->show(deriveSheet(failed));
    QApplication::processEvents();
    // An assertion that ends the test, since the clicks further down need a visible button.
    ASSERT_TRUE(sheet->button()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->statusLabel()->palette().color(QPalette::WindowText), Kel::bad());
    // A QLabel's default format guesses whether text is rich text; plain text keeps markup
    // literal.
    EXPECT_EQ(sheet->statusLabel()->textFormat(), Qt::PlainText);

    // A click on the backdrop where the button below lies reaches nothing; the sheet's button works.
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(60, 30));
    // The sheet starts at the window's origin, so (60, 30) is the same point in both and falls
    // inside the lower button, which starts at (10, 10) and is 120 by 40.
    EXPECT_EQ(belowClicks, 0);
    EXPECT_EQ(pressed, 0);
    QTest::mouseClick(sheet->button(), Qt::LeftButton, {}, sheet->button()->rect().center());
    EXPECT_EQ(pressed, 1);

    // Offscreen: the backdrop's colour at a corner, the white card in the middle.
    const QImage image = sheet->grab().toImage();
    const QColor corner = image.pixelColor(3, 3);
    const QColor backdrop = Kel::colorFromHex(FwForceView::backdropColor); // 95 % opaque over the window
    // The differences of the three channels are summed, so being off by 4 in each still passes at
    // 12. The slack is needed because the backdrop is slightly translucent and blends with what is
    // behind it.
    EXPECT_LE(std::abs(corner.red() - backdrop.red()) + std::abs(corner.green() - backdrop.green()) +
                  std::abs(corner.blue() - backdrop.blue()),
              12);
    const QPoint middle = sheet->card()->geometry().center();
    // The sample point is 150 pixels left of the centre and 8 below the top edge, so the card must
    // be over 300 pixels wide to contain it. The match is exact, unlike the backdrop's.
    EXPECT_EQ(image.pixelColor(middle.x() - 150, sheet->card()->geometry().top() + 8).rgb(),
              QColor(Qt::white).rgb());
    EXPECT_LE(sheet->card()->width(), FwForceView::cardMaxWidth);
}

} // namespace
} // namespace vantrel
