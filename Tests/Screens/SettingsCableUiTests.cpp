// A printer on the USB cable keeps the shift even when the record the window holds was read over its
// own access point: Save writes it over the cable, through the printer emulator's USB front.
#include "Driver/CableDriver.h"
#include "Driver/Driver.h"
#include "Driver/EmulatedUsbCable.h"
#include "Kit/KitButton.h"
#include "Runtime/MainActor.h"
#include "Runtime/RunLoop.h"
#include "Screens/SettingsScreen.h"
#include "Support/LoopWait.h"
#include "Support/TempDir.h"
#include "Text/L10n.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::test;

// One save is followed from the settings screen through the driver and the emulated cable to the
// emulator's SET handler, which notes the decoded shift in `writes` and answers with code 0. The
// answer returns through the test's run loop, so the test has to run that loop before it reads the
// result. The loop is installed as the main actor before the driver is made, and taken away after
// the driver is gone and its last posted work has run.
constexpr const char* serial = "A1B2C3D4E5F6";

struct SettingsCable : ::testing::Test {
    TempDir dir;
    // The lambda is called on the spot, so the options can be changed before the printer is
    // constructed from them. The printer starts with x = 40 and y = -20 hundredths.
    PrinterEmulator printer{[] {
        auto o = usbPrinterOptions(serial, R"(,"cal":[40,-20])");
        o.proto = 3;
        return o;
    }()};
    EmulatedUsbCable cable;
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(dir / "defaults.json");
    std::unique_ptr<Driver> driver;
    std::mutex lock;
    std::vector<std::pair<int, int>> writes;

    void SetUp() override {
        L10n::shared().setLanguage("en", {});
        MainActor::install(loop);
        printer.on(EmuType::SET, [this](EmuSession& s, const EmuFrame& f) {
            EmuCursor in(f.payload);
            const unsigned key = in.u8();
            // Turns 16 unsigned bits into a signed number: 0xFFEC is 65516, less 65536 gives -20.
            auto signed16 = [](unsigned v) {
                return v >= 0x8000 ? static_cast<int>(v) - 0x10000 : static_cast<int>(v);
            };
            // The cursor moves with each read, so x and y are read in separate statements to fix
            // their order.
            const int x = signed16(in.u16());
            const int y = signed16(in.u16());
            {
                std::lock_guard guard(lock);
                writes.emplace_back(x, y);
            }
            s.send(EmuType::SET_DONE, EmuPayload().u8(key).u8(0).str(""));
            return true;
        });
        driver = cableDriver(dir / "home", defaults, cable, serial, printer);
        // Runs what making the driver posted before the test asks for the serials on the cable.
        loop->runUntilIdle();
    }
    void TearDown() override {
        driver.reset();
        loop->runUntilIdle();
        MainActor::install(nullptr);
    }
    bool settle(const std::function<bool()>& done) {
        return test::settle(*loop, done, std::chrono::seconds(10));
    }
};

TEST_F(SettingsCable, ThePrinterOnTheCableKeepsTheShiftAndSaveWritesItOverTheCable) {
    // Without the printer on the cable the rest would prove nothing, so the test stops here.
    ASSERT_EQ(driver->cableSerials(), std::vector<std::string>{serial});
    // The window's record came over the printer's own access point.
    BoardInfo overAp;
    overAp.serial = serial;
    overAp.proto = 3;
    overAp.viaDirectAp = true;
    overAp.cal = BoardInfo::Cal{40, -20};
    driver->publish(overAp);

    PrinterSetup::Programs programs;
    programs.lpstat = (dir / "lpstat").string();
    std::ofstream(programs.lpstat) << "#!/bin/sh\nexit 1\n";
    ::chmod(programs.lpstat.c_str(), 0755);
    programs.lpoptions = programs.lpstat;
    SettingsScreen screen(driver->settingsFace(), {PrinterSetup(programs), [](QWidget*) { return false; },
                                                   [](QWidget*, const std::string&, const std::string&) {}});
    screen.resize(720, 900);
    screen.show();
    // Field 0 shows the record's second number, -20 hundredths, and field 1 its first, 40.
    EXPECT_EQ(screen.field(0)->text(), "-0.2");
    EXPECT_EQ(screen.field(1)->text(), "0.4");
    EXPECT_TRUE(screen.shiftPlace()->text().startsWith("The shift is kept in the printer"));
    screen.field(1)->selectAll();
    QTest::keyClicks(screen.field(1), "0.75");
    QTest::mouseClick(screen.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return !screen.model().savingShift; }));
    EXPECT_EQ(screen.savedLine()->text(), "Saved");
    std::lock_guard guard(lock);
    // Just x was typed, 0.75 as 75, yet the pair is written whole, with y still at -20.
    EXPECT_EQ(writes, (std::vector<std::pair<int, int>>{{75, -20}}));
    EXPECT_FALSE(defaults->has("shiftXMm"));
}

} // namespace
} // namespace vantrel
