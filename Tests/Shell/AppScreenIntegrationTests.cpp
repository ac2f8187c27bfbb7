// The real app on a real X server with a tray host: what its window and tray icon show while the
// printer emulator plays print work. Jobs come in through the real backend on the spool port;
// the window and the icon are read back as pixels from the server's frame buffer. Each test runs
// in a network namespace of its own (the spool and printer ports are fixed).
#include "Driver/TestPdf.h"
#include "Kit/Kel.h"
#include "Shell/TrayIconArt.h"
#include "Shell/TrayLook.h"
#include "StatusLogic/StatusLogic.h"
#include "Support/AppHarness.h"
#include "Support/LogindMock.h"
#include "Support/PrinterEmulator.h"
#include "Support/PrivateNetwork.h"
#include "Support/TestKey.h"
#include "Text/Palette.h"
#include "XSession.h"

#include <algorithm>
#include <atomic>
#include <cmath>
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
    ASSERT_TRUE(x.ready()) << x.failure();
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

// The development run's printer: the emulator program on ports of its own, not the printer's
// 9120 and 80, which the development configuration names. A file printed from the print-a-file
// window, then the tray menu's Wi-Fi test sheet, picked with the pointer and keys in a real tray
// host, both reach it: its pages are DIR/page-1.png and DIR/page-2.png.
TEST_F(AppScreen, aFileFromThePrintWindowAndTheTrayMenusTestSheetReachThePrinterAtItsConfiguredPort) {
    XSession x(true);
    ASSERT_TRUE(x.ready()) << x.failure();
    test::TempDir pages;
    test::BackgroundProgram emulator;
    ASSERT_TRUE(emulator.start({VANTREL_EMULATOR_PROGRAM, "--host", "127.0.0.1", "--port", "19121",
                                "--http-port", "18081", "--serial", serial, "--out", pages.path().string()},
                               (pages / "emulator.log").string()));

    auto options = appOptions(x);
    options.config = {{"printerPort", 19121}, {"probePort", 18081}};
    AppHarness app(options);
    const fs::path pdf = app.home() / "letter.pdf";
    test::writePdf(pdf, {test::PdfPage{}});
    {
        Json defaults = options.defaults;
        defaults["printFileDemo"] = pdf.string();
        fs::create_directories(app.defaultsFile().parent_path());
        std::ofstream(app.defaultsFile()) << defaults.dump();
    }
    const pid_t running = app.start({"--tray"});
    ASSERT_TRUE(app.logged("spool: listening")) << app.output();
    ASSERT_TRUE(AppHarness::eventually([&] { return trayShows(x, dot(Severity::ok)); }))
        << app.log() << text(pages / "emulator.log");

    std::string printWindow;
    ASSERT_TRUE(AppHarness::eventually([&] {
        const std::string ids = x.x({"xdotool", "search", "--onlyvisible", "--name", "^Print a file$"}).out;
        printWindow = ids.substr(0, ids.find('\n'));
        return !printWindow.empty();
    })) << app.log();
    x.x({"xdotool", "windowactivate", "--sync", printWindow, "key", "Return"});
    EXPECT_TRUE(AppHarness::eventually([&] { return fs::exists(pages / "page-1.png"); }))
        << app.log() << text(pages / "emulator.log");
    ASSERT_TRUE(app.logged("printed - 1 page(s) printed")) << app.log();
    ASSERT_TRUE(AppHarness::eventually([&] { return x.visibleWindow().empty(); })) << "the window went";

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
    EXPECT_TRUE(AppHarness::eventually([&] { return fs::exists(pages / "page-2.png"); })) << app.log();
    EXPECT_FALSE(fs::exists(pages / "page-3.png"));
    EXPECT_EQ(app.log().find("127.0.0.1:9120"), std::string::npos)
        << "nothing dialled the protocol's own port";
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
    ASSERT_TRUE(x.ready()) << x.failure();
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

namespace {

bool near(const QColor& c, const QColor& colour, int tolerance) {
    return std::abs(c.red() - colour.red()) <= tolerance &&
           std::abs(c.green() - colour.green()) <= tolerance &&
           std::abs(c.blue() - colour.blue()) <= tolerance;
}

// The compact buttons of `image` (a white face in a purple frame with corners of 9, 30 high) as
// rectangles on the screen, `image` being the part of it at `at`: a straight purple line on top,
// another 29 rows below, and the frame's straight sides 9 columns out from the top line's ends.
std::vector<QRect> smallButtons(const QImage& image, const QRect& at) {
    const QColor frame = Kel::purple();
    const auto purple = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < image.width() && y < image.height() &&
               near(image.pixelColor(x, y), frame, 40);
    };
    std::vector<QRect> out;
    for (int y = 0; y + 29 < image.height(); ++y) {
        for (int x = 0; x < image.width();) {
            if (!purple(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (purple(x, y))
                ++x;
            const int length = x - start;
            if (length < 24 || length > 240)
                continue;
            int below = 0;
            for (int i = start; i < x; ++i)
                below += purple(i, y + 29);
            bool left = false, right = false;
            for (int d = 6; d <= 11; ++d) {
                left = left || purple(start - d, y + 15);
                right = right || purple(x - 1 + d, y + 15);
            }
            const bool face = near(image.pixelColor(start + 2, y + 4), Qt::white, 16) &&
                              near(image.pixelColor(start - 4, y + 15), Qt::white, 16);
            const QPoint corner(at.x() + start, at.y() + y);
            if (below >= length - 2 && left && right && face &&
                std::none_of(out.begin(), out.end(), [&](const QRect& r) { return r.contains(corner); }))
                out.emplace_back(corner.x() - 9, corner.y(), length + 18, 30);
        }
    }
    return out;
}

void click(const XSession& x, const QPoint& at) {
    x.x({"xdotool", "mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
}

// How far the progress bar of `image` is filled (0...1), its fill being `accent` and its track
// `accent` at 34/255 over white; none without a bar.
std::optional<double> barFill(const QImage& image, const QColor& accent) {
    const double a = 34.0 / 255.0;
    const QColor track(static_cast<int>(std::lround(accent.red() * a + 255 * (1 - a))),
                       static_cast<int>(std::lround(accent.green() * a + 255 * (1 - a))),
                       static_cast<int>(std::lround(accent.blue() * a + 255 * (1 - a))));
    const auto inked = [&](const QColor& c) { return c.green() < 170 && c.red() > c.green() + 40; };
    // The bar's rows: a run of fill, then (past a pixel or two of both) a run of track; the
    // longest of them is the middle row.
    std::optional<double> best;
    int longest = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width();) {
            int fill = 0;
            while (x < image.width() && inked(image.pixelColor(x, y))) {
                ++fill;
                ++x;
            }
            if (fill < 8) {
                x += fill == 0 ? 1 : 0;
                continue;
            }
            int between = 0;
            while (x < image.width() && between < 3 && !near(image.pixelColor(x, y), track, 6)) {
                ++between;
                ++x;
            }
            int rest = 0;
            while (x < image.width() && near(image.pixelColor(x, y), track, 6)) {
                ++rest;
                ++x;
            }
            if (rest >= 8 && fill + between + rest > longest) {
                longest = fill + between + rest;
                best = (fill + between / 2.0) / longest;
            }
        }
    }
    return best;
}

// The place badges of the queue's rows, top to bottom: for each, whether it is this user's (a
// purple badge on a tinted row; another's is light grey on white) and its centre on the screen.
struct QueueBadge {
    bool mine = false;
    bool tinted = false;
    QPoint centre;
};
std::vector<QueueBadge> queueBadges(const QImage& image, const QRect& at) {
    const QColor mineBadge = Kel::purple(), otherBadge = Kel::colorFromHex(0xFFEFE9F0);
    std::vector<QueueBadge> out;
    // The badges sit 12 in from the rows' leading edge, in the window's left fifth; a run of
    // badge rows at least 20 high is one (text and the picture above never are).
    const int band = image.width() / 5;
    std::optional<QueueBadge> open;
    int top = 0, sumX = 0, rows = 0;
    for (int y = 0; y <= image.height(); ++y) {
        int mine = 0, other = 0, xs = 0;
        for (int x = 0; y < image.height() && x < band; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (near(c, mineBadge, 10)) {
                ++mine;
                xs += x;
            } else if (near(c, otherBadge, 2)) {
                ++other;
                xs += x;
            }
        }
        const int count = std::max(mine, other);
        if (count >= 12 && (!open || open->mine == (mine > other))) {
            if (!open) {
                open = QueueBadge{mine > other, false, {}};
                top = y;
                sumX = rows = 0;
            }
            sumX += xs / (mine + other);
            ++rows;
            continue;
        }
        if (open && y - top >= 20) {
            const int cx = sumX / rows, cy = (top + y - 1) / 2;
            // The row's ground a little past the badge's trailing edge.
            open->tinted = near(image.pixelColor(cx + 20, cy), Kel::tint(), 3);
            open->centre = QPoint(at.x() + cx, at.y() + cy);
            out.push_back(*open);
        }
        open.reset();
    }
    return out;
}

std::string statusJson(const std::string& more = "") {
    return std::string(R"({"sn":")") + serial +
           R"(","fw":"2.4.1","proto":5,"name":"Office","host":"vt-office.local","state":"idle","paper":1,)"
           R"("toner":80)" +
           more + "}";
}

} // namespace

// A 3-page job with its first sheet out shows a third of the bar; the Cancel beside it reaches
// the printer and the rest of the job is never sent. While someone else's job prints, the
// printer's queue shows with this user's row tinted between the others', and that row's Cancel
// reaches the printer too.
TEST_F(AppScreen, cancelFromTheStatusScreenAndFromThisUsersQueueRowReachesThePrinter) {
    XSession x(true);
    ASSERT_TRUE(x.ready()) << x.failure();
    auto printer = printerOnLoopback();
    // The first job's second page waits; every job's end goes unanswered.
    std::atomic<int> begun{0};
    std::atomic<bool> holdPages{true};
    printer->on(EmuType::PAGE_BEGIN,
                [&](EmuSession&, const test::EmuFrame&) { return ++begun > 1 && holdPages; });
    printer->on(EmuType::JOB_END, [&](EmuSession&, const test::EmuFrame&) { return true; });
    AppHarness app(appOptions(x));
    const pid_t running = app.start({"--tray"});
    ASSERT_TRUE(app.logged("spool: listening")) << app.output();
    ASSERT_TRUE(AppHarness::eventually([&] { return trayShows(x, dot(Severity::ok)); })) << app.log();
    const fs::path pdf = app.home() / "report.pdf";
    test::writePdf(pdf, test::threeBandPages());

    print(app, pdf, 1);
    ASSERT_TRUE(AppHarness::eventually([&] { return begun == 2; })) << app.log();
    ASSERT_TRUE(AppHarness::eventually([&] { return !x.visibleWindow().empty(); })) << app.log();
    const QRect window = x.geometry(x.visibleWindow());
    printer->session(0)->jobEvent(101, 2, 1, 3, 0); // the first sheet is out
    std::optional<double> fill;
    EXPECT_TRUE(AppHarness::eventually([&] {
        fill = barFill(x.windowImage(), Kel::colorFromHex(StatusLogic::accentOf(HeroMode::printing)));
        return fill && *fill > 0.25 && *fill < 0.42;
    })) << "a third of the bar: "
        << fill.value_or(-1);
    std::vector<QRect> buttons;
    ASSERT_TRUE(AppHarness::eventually([&] {
        return (buttons = smallButtons(x.windowImage(), window)).size() == 1;
    })) << "the Cancel beside the bar";
    click(x, buttons[0].center());
    ASSERT_TRUE(AppHarness::eventually([&] { return printer->cancels() == std::vector<std::uint32_t>{101}; }))
        << app.log();
    EXPECT_TRUE(app.logged("canceled; 1 sheet(s) had already come out")) << app.log();
    EXPECT_EQ(printer->pageCount(), 1u) << "the rest of the job never came";

    // The next job is at the printer, behind a job of someone else's that prints now.
    holdPages = false;
    print(app, pdf, 2);
    ASSERT_TRUE(AppHarness::eventually([&] { return printer->jobRequests().size() == 2; })) << app.log();
    ASSERT_TRUE(printer->waitForType(EmuType::JOB_END, 1, 60000))
        << "the first job never ended: " << app.log();
    const std::string user = printer->jobRequests().back().user;
    printer->setStatusJson(
        statusJson(R"(,"jst":2,"jid":55,"juser":"alice","jname":"Minutes.pdf","jpg":1,"jpgs":4,"jq":[)"
                   R"({"u":"bob","n":"Budget.pdf","p":2},{"id":102,"u":")" +
                   user + R"(","n":"report","p":3},{"u":"carol","n":"Map.png","p":1}])"));
    std::vector<QueueBadge> rows;
    EXPECT_TRUE(AppHarness::eventually([&] {
        rows = queueBadges(x.windowImage(), x.geometry(x.visibleWindow()));
        return rows.size() == 3;
    })) << "three rows: "
        << rows.size();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows[0].mine || rows[0].tinted) << "bob's";
    EXPECT_TRUE(rows[1].mine && rows[1].tinted) << "this user's";
    EXPECT_FALSE(rows[2].mine || rows[2].tinted) << "carol's";
    buttons = smallButtons(x.windowImage(), x.geometry(x.visibleWindow()));
    ASSERT_EQ(buttons.size(), 1u) << "only this user's row can be canceled; someone else's job has no Cancel";
    EXPECT_LE(std::abs(buttons[0].center().y() - rows[1].centre.y()), 6)
        << "the Cancel is on this user's row";
    click(x, buttons[0].center());
    EXPECT_TRUE(AppHarness::eventually([&] {
        return printer->cancels() == std::vector<std::uint32_t>{101, 102};
    })) << app.log();
    EXPECT_TRUE(app.logged("cancel: CANCEL 102 -> done")) << app.log();
    EXPECT_EQ(app.stop(running), 0);
}

// A two-sided job from the print-a-file window (two-sided saved as this computer's default; the
// window is used once the printer, which can print two-sided, is in the directory): after the
// fronts the turn guide's Continue reaches the printer and the backs follow. The status screen's
// "Paper taken out" reaches the printer; when the printer drops the connection instead of
// answering, the screen says so under the buttons, for a while.
TEST_F(AppScreen, aTwoSidedJobsTurnAndTheTrayButtonReachThePrinterAndALostAnswerIsShown) {
    XSession x(true);
    ASSERT_TRUE(x.ready()) << x.failure();
    auto printer = printerOnLoopback();
    printer->setStatusJson(statusJson(R"(,"dupx":1)"));
    std::atomic<int> flips{0};
    printer->on(EmuType::PASS_END, [&](EmuSession& s, const test::EmuFrame&) {
        s.dupEvent(101, 1, 77);
        s.dupEvent(101, 3, 77, false, {}, 2, 60); // waiting for the stack
        return true;
    });
    printer->on(EmuType::FLIP_GO, [&](EmuSession& s, const test::EmuFrame&) {
        ++flips;
        s.dupEvent(101, 4, 77); // the backs
        return true;
    });
    printer->on(EmuType::JOB_END, [&](EmuSession& s, const test::EmuFrame&) {
        s.jobDone(101, 0, 4);
        return true;
    });
    std::atomic<int> trayOks{0};
    std::atomic<bool> dropTrayOk{false};
    printer->on(EmuType::TRAY_OK, [&](EmuSession& s, const test::EmuFrame&) {
        ++trayOks;
        if (!dropTrayOk)
            return false; // the printer's own answer: paper is still there, the gate stays closed
        s.drop();
        return true;
    });

    AppHarness app(appOptions(x));
    const fs::path pdf = app.home() / "four.pdf";
    test::writePdf(pdf, std::vector<test::PdfPage>(4, test::PdfPage{}));
    {
        Json defaults = Json::object();
        defaults["printerSerial"] = serial;
        defaults["printerIp"] = "127.0.0.1";
        defaults["duplex"] = true;
        defaults["printFileDemo"] = pdf.string();
        std::ofstream(app.defaultsFile()) << defaults.dump();
    }
    const pid_t running = app.start({"--tray"});
    ASSERT_TRUE(app.logged("spool: listening")) << app.output();
    // The window's printer list reads the directory, which has the printer once it answered.
    ASSERT_TRUE(AppHarness::eventually([&] { return trayShows(x, dot(Severity::ok)); })) << app.log();
    std::string printWindow;
    ASSERT_TRUE(AppHarness::eventually([&] {
        const std::string ids = x.x({"xdotool", "search", "--onlyvisible", "--name", "^Print a file$"}).out;
        printWindow = ids.substr(0, ids.find('\n'));
        return !printWindow.empty();
    })) << app.log();
    x.x({"xdotool", "windowactivate", "--sync", printWindow, "key", "Return"});
    ASSERT_TRUE(
        app.logged("print a file (pdf, 4 page(s), own size, 2-sided, wifi, printer " + std::string(serial)))
        << app.log();
    ASSERT_TRUE(AppHarness::eventually([&] { return printer->jobRequests().size() == 1; })) << app.log();
    EXPECT_NE(printer->jobRequests()[0].flags.value_or(0), 0) << "asked for as two-sided";

    // The guide over the window after the fronts; its button is the one wide purple thing.
    ASSERT_TRUE(printer->waitForType(EmuType::PASS_END, 1, 60000)) << app.log();
    std::optional<QPoint> go;
    ASSERT_TRUE(AppHarness::eventually([&] {
        if (x.visibleWindow().empty())
            return false;
        const QImage image = x.windowImage();
        const QRect at = x.geometry(x.visibleWindow());
        const int header = 90; // its purple is no button
        go = centreOf(image.copy(0, header, image.width(), image.height() - header), at.translated(0, header),
                      Kel::purple(), 8000);
        return go.has_value();
    })) << app.log();
    EXPECT_EQ(flips, 0);
    click(x, *go);
    ASSERT_TRUE(AppHarness::eventually([&] { return flips == 1; })) << app.log();
    EXPECT_TRUE(app.logged("printed - 4 page(s) printed")) << app.log();
    EXPECT_EQ(printer->pageCount(), 4u);

    // The bottom tray is full: the status screen offers "Paper taken out" (and keeps offering it
    // while the printer says so).
    printer->setStatusJson(statusJson(R"(,"dupx":1,"tray":1)"));
    ASSERT_EQ(app.run({}).status, 0); // a second start brings the window forward
    ASSERT_TRUE(AppHarness::eventually([&] { return !x.visibleWindow().empty(); }));
    const QRect window = x.geometry(x.visibleWindow());
    const QColor bad = Kel::bad();
    std::vector<QRect> buttons;
    ASSERT_TRUE(AppHarness::eventually([&] {
        return (buttons = smallButtons(x.windowImage(), window)).size() == 1;
    })) << app.log();
    EXPECT_LT(XSession::count(x.windowImage(), bad, 12), 10);
    click(x, buttons[0].center());
    ASSERT_TRUE(AppHarness::eventually([&] { return trayOks == 1; })) << app.log();
    EXPECT_TRUE(app.logged(": paper taken out of the bottom tray -> gate still closed")) << app.log();
    EXPECT_LT(XSession::count(x.windowImage(), bad, 12), 10);

    // The next press loses the printer's answer.
    dropTrayOk = true;
    click(x, buttons[0].center());
    ASSERT_TRUE(AppHarness::eventually([&] { return trayOks == 2; })) << app.log();
    EXPECT_TRUE(app.logged("W tray gate: ")) << app.log();
    EXPECT_TRUE(AppHarness::eventually([&] { return XSession::count(x.windowImage(), bad, 12) > 60; }))
        << "\"tray.failed\" under the buttons";
    EXPECT_TRUE(AppHarness::eventually([&] { return XSession::count(x.windowImage(), bad, 12) < 10; }))
        << "gone after a while";
    EXPECT_EQ(app.stop(running), 0);
}

namespace {

// The round dots of `colour` (within `tolerance`) in `image` about `side` pixels across: blobs whose
// box is that square within a pixel or two and which fill at least half of it.
int dots(const QImage& image, const QColor& colour, int side, int tolerance) {
    const int w = image.width(), h = image.height();
    std::vector<char> seen(static_cast<std::size_t>(w * h), 0);
    const auto in = [&](int x, int y) { return near(image.pixelColor(x, y), colour, tolerance); };
    int found = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (seen[static_cast<std::size_t>(y * w + x)] || !in(x, y))
                continue;
            int left = x, right = x, top = y, bottom = y, n = 0;
            std::vector<QPoint> stack{{x, y}};
            seen[static_cast<std::size_t>(y * w + x)] = 1;
            while (!stack.empty()) {
                const QPoint p = stack.back();
                stack.pop_back();
                ++n;
                left = std::min(left, p.x());
                right = std::max(right, p.x());
                top = std::min(top, p.y());
                bottom = std::max(bottom, p.y());
                for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint q = p + d;
                    if (q.x() < 0 || q.y() < 0 || q.x() >= w || q.y() >= h)
                        continue;
                    auto& mark = seen[static_cast<std::size_t>(q.y() * w + q.x())];
                    if (!mark && in(q.x(), q.y())) {
                        mark = 1;
                        stack.push_back(q);
                    }
                }
            }
            const int bw = right - left + 1, bh = bottom - top + 1;
            if (std::abs(bw - side) <= 2 && std::abs(bh - side) <= 2 && n * 2 >= bw * bh)
                ++found;
        }
    }
    return found;
}

} // namespace

// With the jobs panel open in the active window, the notice of a job of a printer it shows
// arrives read; with the panel closed, the next one arrives unread: the bell's badge shows, and
// the bell's list has one unread mark, the second job's.
TEST_F(AppScreen, noticesOfThePrinterWatchedInTheJobsPanelArriveRead) {
    XSession x(true);
    ASSERT_TRUE(x.ready()) << x.failure();
    auto printer = printerOnLoopback();
    std::atomic<int> ended{0};
    std::atomic<int> endedOn{-1};
    printer->on(EmuType::JOB_END, [&](EmuSession& session, const test::EmuFrame&) {
        endedOn = session.index();
        ++ended;
        return true;
    });
    AppHarness app(appOptions(x));
    const pid_t running = app.start({"--tray"});
    ASSERT_TRUE(app.logged("spool: listening")) << app.output();
    ASSERT_TRUE(AppHarness::eventually([&] { return trayShows(x, dot(Severity::ok)); })) << app.log();
    ASSERT_EQ(app.run({}).status, 0); // a second start opens the window, active
    ASSERT_TRUE(AppHarness::eventually([&] { return x.activeName() == "KEL VANTREL"; }));
    const QRect window = x.geometry(x.visibleWindow());
    const auto header = [&] { return x.windowImage().copy(0, 0, window.width(), 86); };
    const QColor jobsBadge = Kel::colorFromHex(0xFF8A808C);
    const fs::path pdf = app.home() / "report.pdf";
    test::writePdf(pdf, test::threeBandPages());

    // The first job prints; the jobs panel shows its printer's group, with the job's Cancel
    // beside the status screen's.
    print(app, pdf, 1);
    ASSERT_TRUE(AppHarness::eventually([&] { return ended == 1; })) << app.log();
    std::optional<QPoint> jobs;
    ASSERT_TRUE(AppHarness::eventually([&] {
        return (jobs = centreOf(header(), window, jobsBadge, 8)).has_value();
    })) << "the jobs button's count";
    click(x, *jobs);
    ASSERT_TRUE(AppHarness::eventually([&] { return smallButtons(x.windowImage(), window).size() == 2; }))
        << "the panel with the job";
    printer->session(endedOn)->jobDone(101, 0, 3);
    ASSERT_TRUE(AppHarness::eventually([&] { return smallButtons(x.windowImage(), window).empty(); }))
        << "the job's end shows";
    EXPECT_FALSE(centreOf(header(), window, TrayIconArt::bellColor, 8)) << "nothing unseen";

    // The panel closed, the next job's notice is nobody's to see.
    click(x, *jobs);
    print(app, pdf, 2);
    ASSERT_TRUE(AppHarness::eventually([&] { return ended == 2; })) << app.log();
    printer->session(endedOn)->jobDone(102, 0, 3);
    std::optional<QPoint> bell;
    ASSERT_TRUE(AppHarness::eventually([&] {
        return (bell = centreOf(header(), window, TrayIconArt::bellColor, 8)).has_value();
    })) << "the bell's badge"
        << app.log();
    click(x, *bell);
    // Both notices are listed (the rows' faint green marks: on white when read, on the tint when
    // not), and only the second has the unread mark.
    const auto faint = [](const QColor& ground) {
        const QColor good = Kel::good();
        const double a = 34.0 / 255.0;
        return QColor(static_cast<int>(std::lround(good.red() * a + ground.red() * (1 - a))),
                      static_cast<int>(std::lround(good.green() * a + ground.green() * (1 - a))),
                      static_cast<int>(std::lround(good.blue() * a + ground.blue() * (1 - a))));
    };
    int read = 0, unread = 0, marks = 0;
    EXPECT_TRUE(AppHarness::eventually([&] {
        const QImage image = x.windowImage();
        read = dots(image, faint(Qt::white), 28, 3);
        unread = dots(image, faint(Kel::tint()), 28, 3);
        marks = dots(image, Kel::purple(), 7, 30);
        return read == 1 && unread == 1 && marks == 1;
    })) << "read "
        << read << ", unread " << unread << ", unread marks " << marks;
    EXPECT_EQ(app.stop(running), 0);
}
