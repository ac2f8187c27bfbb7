// The Printer tab over a real driver, in a network namespace of the test's own: two printer
// emulators answer their status page on 127.0.0.20 and .21 (found by the directory's own sweep of
// the injected interface list) and one printer is on the cable. The page lists them with their
// chips and states, picking one stores it and shows its cards, stopping cancels its waiting jobs,
// and a nameless joined printer is asked about by its serial and removed.
#include "../Driver/ChoiceFixture.h"
#include "Jobs/JobRecord.h"
#include "Printer/PrinterScreen.h"
#include "Printer/SpecCard.h"
#include "ShellModel/Shell.h"
#include "Text/L10n.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>

namespace vantrel {
namespace {

using test::ChoiceFixture;

constexpr const char* serialA = "AABBCCDDEEFF";
constexpr const char* serialB = "112233445566";
constexpr const char* serialUsb = "0011223344AA";

struct PageOverDriver : ChoiceFixture {
    Shell shell;
    std::unique_ptr<PrinterScreen> screen;

    void SetUp() override {
        ChoiceFixture::SetUp();
        if (IsSkipped())
            return;
        L10n::shared().setLanguage("en", {});
        QApplication::setLayoutDirection(Qt::LeftToRight);
        hooks.cableSerials = [] { return std::vector<std::string>{serialUsb}; };
    }
    void TearDown() override {
        // A sweep the page started ends before the printers and the driver go.
        if (driver)
            EXPECT_TRUE(until([&] { return !driver->directory().sweeping(); }));
        screen.reset();
        ChoiceFixture::TearDown();
    }

    static bool endsWith(const std::string& text, const std::string& tail) {
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }

    PrinterScreen& open() {
        shell.visible.set(true);
        screen.reset(PrinterScreen::forApp(
            driver->printersFace(), {}, shell,
            PrinterScreen::appPieces(driver->printersFace(), driver->remoteFace(), {}), nullptr));
        screen->resize(820, 760);
        screen->show();
        return *screen;
    }

    // Runs the main actor and the widgets until `done` holds (false after 20 s of real time).
    bool until(const std::function<bool()>& done) {
        return pumpUntil([&] {
            QApplication::processEvents();
            return done();
        });
    }

    static QAbstractButton* button(QMessageBox* box, QMessageBox::ButtonRole role) {
        for (auto* b : box->buttons())
            if (box->buttonRole(b) == role)
                return b;
        return nullptr;
    }
};

TEST_F(PageOverDriver, PrintersFoundAreListedPickedAndForgotten) {
    printer(serialA, "127.0.0.20", R"(,"ready":true,"ip":"127.0.0.20","ssid":"Office","rssi":-60)");
    printer(serialB, "127.0.0.21", R"(,"ready":true,"ip":"127.0.0.21")");
    start();
    auto& s = open();
    EXPECT_TRUE(s.watching()); // shown in a visible window: the directory sweeps
    s.setPickerOpen(true);
    ASSERT_TRUE(until([&] {
        s.refresh();
        return s.picker()->rows().size() == 3;
    })) << s.picker()->rows().size()
        << " rows";
    std::map<std::string, const ChoiceRowView*> rows;
    for (const auto* row : s.picker()->rows())
        rows[row->view().choice.serial] = &row->view();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[serialA]->wifi && !rows[serialA]->usb);
    EXPECT_NE(rows[serialA]->wifi->find("127.0.0.20"), std::string::npos);
    ASSERT_TRUE(rows[serialA]->state);
    EXPECT_EQ(rows[serialA]->state->text, "Ready");
    EXPECT_EQ(rows[serialA]->title.find("Printer EEFF") != std::string::npos, true);
    EXPECT_TRUE(!rows[serialUsb]->wifi && rows[serialUsb]->usb);
    EXPECT_FALSE(rows[serialUsb]->state); // the cable's printer is not the chosen one: no facts of it
    EXPECT_TRUE(endsWith(s.view().header.subtitle, "3 printers found  ·  click to choose"))
        << s.view().header.subtitle;

    // Picking printer A stores it and shows its cards.
    for (auto* row : s.picker()->rows())
        if (row->view().choice.serial == serialA)
            QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(chosen(), serialA);
    EXPECT_FALSE(s.pickerOpen());
    ASSERT_TRUE(until([&] {
        s.refresh();
        return s.printerCard()->isVisible() && s.printerCard()->lines().size() == 6;
    }));
    EXPECT_NE(s.printerCard()->lines()[1]->row().value.find(serialA), std::string::npos);
    EXPECT_NE(s.secondCard()->lines()[0]->row().value.find("Office"), std::string::npos);
    EXPECT_NE(s.titleLabel()->text().toStdString().find("Printer EEFF"), std::string::npos);

    // Stop using it: its waiting job is cancelled, another printer's stays.
    const auto [mine, other] = queueMineAndOther(serialA, serialB);
    s.askForget();
    QMessageBox* box = s.question(PrinterQuestion::Kind::forget);
    ASSERT_TRUE(box);
    button(box, QMessageBox::DestructiveRole)->click();
    ASSERT_TRUE(until([&] { return mine->state() == JobState::canceled; }));
    EXPECT_EQ(other->state(), JobState::queued);
    EXPECT_EQ(chosen(), "");
    ASSERT_TRUE(until([&] { return s.placeholder()->isVisible(); }));

    // Hiding the window lets the directory's loop go.
    shell.visible.set(false);
    EXPECT_FALSE(s.watching());
}

TEST_F(PageOverDriver, ANamelessJoinedPrinterIsAskedAboutByItsSerial) {
    hooks.cableSerials = [] { return std::vector<std::string>{}; };
    start();
    RemotePrinter far = ChoiceFixture::joined("far-1", "B1B2C3D4E5F6");
    far.name.clear();
    RemoteBook::put(far);
    auto& s = open();
    s.setPickerOpen(true);
    s.refresh();
    ASSERT_TRUE(s.view().picker);
    ASSERT_EQ(s.view().picker->cloud.size(), 1u);
    EXPECT_TRUE(
        endsWith(s.view().header.subtitle, "0 on this network · 1 through KEL Cloud  ·  click to choose"))
        << s.view().header.subtitle;
    s.askForgetCloud(s.view().picker->cloud[0].printer);
    QMessageBox* box = s.question(PrinterQuestion::Kind::forgetCloud);
    ASSERT_TRUE(box);
    EXPECT_NE(box->informativeText().indexOf("B1B2C3D4E5F6"), -1);
    button(box, QMessageBox::DestructiveRole)->click();
    ASSERT_TRUE(until([&] {
        s.refresh();
        return RemoteBook::all().empty() && s.view().picker && s.view().picker->cloud.empty();
    }));
}

} // namespace
} // namespace vantrel
