// The real app on a real X server with a tray host: what its window and tray icon show while the
// printer emulator plays print work. Jobs come in through the real backend on the spool port;
// the window and the icon are read back as pixels from the server's frame buffer. Each test runs
// in a network namespace of its own (the spool and printer ports are fixed).
#include "Driver/TestPdf.h"
#include "Kit/Kel.h"
#include "Shell/TrayIconArt.h"
#include "Shell/TrayLook.h"
#include "Support/AppHarness.h"
#include "Support/LogindMock.h"
#include "Support/PrinterEmulator.h"
#include "Support/PrivateNetwork.h"
#include "Support/TestKey.h"
#include "Text/Palette.h"
#include "XSession.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

using namespace vantrel;
using test::AppHarness;
using test::EmuCursor;
using test::EmuJobAnswer;
using test::EmuSession;
using test::EmuType;
using test::XSession;
namespace fs = std::filesystem;

namespace {

constexpr const char* serial = "A1B2C3D4E5F6";

std::string text(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

QColor dot(Severity level) {
    return Kel::colorFromHex(trayDotColor(level));
}

// Whether the tray's icon shows that dot colour (a few of its pixels; the dot is about 8 px wide).
bool trayShows(const XSession& x, const QColor& colour) {
    return XSession::count(x.trayImage(), colour, 20) >= 8;
}

class AppScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::enterPrivateNetwork()) << "needs root";
        test::useTestKey();
    }

    static AppHarness::Options appOptions(const XSession& x) {
        AppHarness::Options options;
        options.program = VANTREL_APP_PROGRAM;
        options.display = x.display();
        options.defaults = {{"printerSerial", serial}, {"printerIp", "127.0.0.1"}};
        return options;
    }

    // The real backend, as CUPS would start it for a queue on vantrel:/wifi, with `file`.
    void print(const AppHarness& app, const fs::path& file, int job, const std::string& options = "") {
        backends_.emplace_back(std::make_unique<test::BackgroundProgram>());
        backends_.back()->start({"env", "DEVICE_URI=vantrel:/wifi", VANTREL_BACKEND_PROGRAM,
                                 std::to_string(job), "root", "report", "1", options, file.string()},
                                (app.home() / ("backend-" + std::to_string(job) + ".log")).string());
    }

    std::vector<std::unique_ptr<test::BackgroundProgram>> backends_;
};

// A printer on this namespace's loopback at the printer's own ports, idle and with paper.
std::unique_ptr<test::PrinterEmulator> printerOnLoopback() {
    test::PrinterEmulator::Options options;
    options.key = test::testKey();
    options.serial = serial;
    options.events = false; // the test sends the job events
    auto printer = std::make_unique<test::PrinterEmulator>(options);
    printer->setStatusJson(std::string(R"({"sn":")") + serial +
                           R"(","fw":"2.4.1","proto":5,"name":"Office","host":"vt-office.local",)"
                           R"("state":"idle","paper":1,"toner":80})");
    EXPECT_EQ(printer->listen("127.0.0.1", 9120), 9120);
    EXPECT_EQ(printer->listenHttp("127.0.0.1", 80), 80);
    return printer;
}

} // namespace

// A 3-page job raises the window without the focus and shows the printing title while the printer
// has not reported the end; once done the window hides itself. A second job meets paper out: the
// window comes forward with the focus, the title turns amber, and the tray's dot with it. The bell
// dot shows the notices nobody has seen. Idle sleep is held off (logind) only while a job runs.
TEST_F(AppScreen, aJobShowsPrintingThenPaperOutRaisesTheWindowActivelyAndTheTrayFollows) {
    XSession x(true);
    ASSERT_TRUE(x.ready());
    auto printer = printerOnLoopback();
    std::atomic<int> requests{0};
    printer->script([&](const test::EmuJobRequest&) {
        const int n = ++requests;
        EmuJobAnswer grant;
        grant.jobId = static_cast<std::uint32_t>(100 + n);
        return grant;
    });
    // The end of each job goes unanswered until the test says so; the session that waits.
    std::atomic<int> ended{0};
    std::atomic<int> endedOn{-1};
    printer->on(EmuType::JOB_END, [&](EmuSession& session, const test::EmuFrame&) {
        endedOn = session.index();
        ++ended;
        return true;
    });

    test::LogindMock logind; // the system bus the app sees
    ASSERT_TRUE(logind.ready());
    auto options = appOptions(x);
    options.environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + logind.address());
    AppHarness app(options);
    const pid_t running = app.start({"--tray"});
    ASSERT_TRUE(app.logged("spool: listening")) << app.output();
    ASSERT_TRUE(AppHarness::eventually([&] { return trayShows(x, dot(Severity::ok)); }))
        << "the chosen printer answers: ready\n"
        << app.log();

    const fs::path pdf = app.home() / "report.pdf";
    test::writePdf(pdf, test::threeBandPages());
    x.focusOther();
    ASSERT_EQ(x.activeName(), "other");

    // Printing: three pages sent, the printer not done yet.
    print(app, pdf, 1);
    ASSERT_TRUE(AppHarness::eventually([&] { return ended == 1; })) << app.log();
    EXPECT_EQ(printer->pageCount(), 3u);
    ASSERT_TRUE(AppHarness::eventually([&] { return !x.visibleWindow().empty(); })) << app.log();
    EXPECT_EQ(x.activeName(), "other") << "raised without taking the focus";
    EXPECT_TRUE(AppHarness::eventually([&] {
        return XSession::count(x.windowImage(), Kel::colorFromHex(Palette::deep), 16) > 40;
    })) << "the printing title";
    EXPECT_TRUE(AppHarness::eventually([&] { return trayShows(x, dot(Severity::busy)); }));
    EXPECT_EQ(XSession::count(x.windowImage(), Kel::colorFromHex(Palette::amberText), 16), 0);
    EXPECT_NE(logind.inhibitors().find("\"printing\""), std::string::npos) << "no idle sleep while it prints";

    printer->session(endedOn)->jobDone(101, 0, 3);
    ASSERT_TRUE(app.logged("I status window: closed to the menu bar")) << app.log();
    EXPECT_TRUE(AppHarness::eventually(
        [&] { return logind.inhibitors().find("\"printing\"") == std::string::npos; }));
    EXPECT_TRUE(x.visibleWindow().empty());
    EXPECT_TRUE(AppHarness::eventually([&] { return trayShows(x, dot(Severity::ok)); }));

    // Paper out while the second job's sheets come out: a person is needed.
    x.focusOther();
    ASSERT_EQ(x.activeName(), "other");
    print(app, pdf, 2);
    ASSERT_TRUE(AppHarness::eventually([&] { return ended == 2; })) << app.log();
    EmuSession* session = printer->session(endedOn);
    ASSERT_NE(session, nullptr);
    session->jobEvent(102, 2, 1, 3, 2); // out of paper
    EXPECT_TRUE(AppHarness::eventually([&] { return x.activeName() == "KEL VANTREL"; }))
        << "raised with the focus: " << x.activeName() << app.log();
    EXPECT_TRUE(AppHarness::eventually([&] {
        return XSession::count(x.windowImage(), Kel::colorFromHex(Palette::amberText), 16) > 40;
    })) << "the amber title and hold line";
    EXPECT_TRUE(AppHarness::eventually([&] { return trayShows(x, dot(Severity::attention)); }));

    session->jobEvent(102, 2, 3, 3, 0);
    session->jobDone(102, 0, 3);
    EXPECT_TRUE(AppHarness::eventually([&] { return trayShows(x, dot(Severity::ok)); })) << app.log();

    // The jobs' notices came while nobody looked: the bell dot shows.
    x.x({"xdotool", "key", "alt+F4"});
    ASSERT_TRUE(AppHarness::eventually([&] { return x.visibleWindow().empty(); }));
    EXPECT_TRUE(AppHarness::eventually([&] {
        return XSession::count(x.trayImage(), TrayIconArt::bellColor, 20) >= 8;
    })) << app.log();
    EXPECT_EQ(app.stop(running), 0);
}

// The tray menu's Wi-Fi test sheet, picked with the pointer and keys in a real tray host, is
// printed by the emulator program the development run uses, as DIR/page-1.png.
TEST_F(AppScreen, theTrayMenusWifiTestSheetLandsInTheEmulatorsPages) {
    XSession x(true);
    ASSERT_TRUE(x.ready());
    test::TempDir pages;
    test::BackgroundProgram emulator;
    ASSERT_TRUE(emulator.start({VANTREL_EMULATOR_PROGRAM, "--host", "127.0.0.1", "--port", "9120",
                                "--http-port", "80", "--serial", serial, "--out", pages.path().string()},
                               (pages / "emulator.log").string()));

    AppHarness app(appOptions(x));
    const pid_t running = app.start({"--tray"});
    ASSERT_TRUE(app.logged("spool: listening")) << app.output();
    ASSERT_TRUE(AppHarness::eventually([&] { return trayShows(x, dot(Severity::ok)); }))
        << app.log() << text(pages / "emulator.log");

    // A click on the icon opens the menu; its third entry is the Wi-Fi test sheet.
    const QImage tray = x.trayImage();
    int iconX = -1;
    for (int px = 0; px < tray.width() && iconX < 0; ++px) {
        for (int py = 0; py < tray.height(); ++py) {
            if (XSession::count(tray.copy(px, py, 1, 1), Kel::purple(), 12) == 1) {
                iconX = px + XSession::width - tray.width() + 6;
                break;
            }
        }
    }
    ASSERT_GE(iconX, 0) << "the icon's purple square";
    const auto appWindows = [&] {
        const std::string ids = x.x({"xdotool", "search", "--onlyvisible", "--class", "kel-vantrel"}).out;
        return std::count(ids.begin(), ids.end(), '\n');
    };
    const auto before = appWindows();
    x.x({"xdotool", "mousemove", "--sync", std::to_string(iconX), std::to_string(XSession::trayHeight / 2),
         "click", "1"});
    ASSERT_TRUE(AppHarness::eventually([&] { return appWindows() > before; })) << "the menu";
    x.x({"xdotool", "key", "--delay", "50", "Down", "Down", "Down", "Return"});
    EXPECT_TRUE(AppHarness::eventually([&] { return fs::exists(pages / "page-1.png"); })) << app.log();
    EXPECT_FALSE(fs::exists(pages / "page-2.png"));
    EXPECT_EQ(app.stop(running), 0);
}

namespace {

// The centre of the pixels of `image` near `colour`, in screen coordinates of `at`; none when
// fewer than `least` are there.
std::optional<QPoint> centreOf(const QImage& image, const QRect& at, const QColor& colour, int least = 12) {
    long sx = 0, sy = 0, n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= 10 && std::abs(c.green() - colour.green()) <= 10 &&
                std::abs(c.blue() - colour.blue()) <= 10) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    }
    if (n < least)
        return std::nullopt;
    return QPoint(at.x() + static_cast<int>(sx / n), at.y() + static_cast<int>(sy / n));
}

} // namespace

// The language picked in the open window's panel relabels it at once: Arabic turns it right to
// left (the language button, with its flag, moves to the leading edge) and is remembered.
TEST_F(AppScreen, aLanguagePickedInTheOpenWindowTurnsItRightToLeft) {
    XSession x(true);
    ASSERT_TRUE(x.ready());
    AppHarness::Options options;
    options.program = VANTREL_APP_PROGRAM;
    options.display = x.display();
    options.defaults = {{"language", "en"}};
    AppHarness app(options);
    const pid_t running = app.start({"--tray"});
    ASSERT_TRUE(app.logged("spool: listening")) << app.output();
    ASSERT_EQ(app.run({}).status, 0); // a second start opens the window
    ASSERT_TRUE(AppHarness::eventually([&] { return !x.visibleWindow().empty(); }));

    const QColor english(0x01, 0x21, 0x69); // the blue of the English flag
    const QColor arabic(0x00, 0x7A, 0x3D);  // the green bar of the Arabic one
    const auto window = [&] { return x.geometry(x.visibleWindow()); };
    std::optional<QPoint> button;
    ASSERT_TRUE(AppHarness::eventually(
        [&] { return (button = centreOf(x.windowImage(), window(), english)).has_value(); }));
    EXPECT_GT(button->x(), window().center().x()) << "the language button sits at the trailing edge";
    x.x({"xdotool", "mousemove", "--sync", std::to_string(button->x()), std::to_string(button->y()), "click",
         "1"});

    std::optional<QPoint> row; // the Arabic row of the language panel
    ASSERT_TRUE(AppHarness::eventually([&] {
        return (row = centreOf(x.windowImage(), window(), arabic, 4)).has_value();
    })) << "the panel with its flags";
    x.x({"xdotool", "mousemove", "--sync", std::to_string(row->x()), std::to_string(row->y()), "click", "1"});

    EXPECT_TRUE(AppHarness::eventually([&] {
        const QImage image = x.windowImage();
        const QRect at = window();
        const QImage header = image.copy(0, 0, image.width(), 80);
        const auto flag = centreOf(header, at, arabic, 4);
        return flag && flag->x() < at.center().x() && !centreOf(header, at, english);
    })) << "the Arabic flag at the leading edge, now on the left";
    EXPECT_TRUE(AppHarness::eventually([&] {
        std::ifstream in(app.defaultsFile());
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        return text.find("\"ar\"") != std::string::npos;
    }));
    EXPECT_EQ(app.stop(running), 0);
}
