// The real app: kel-vantrel started by the AppHarness with private folders. Offscreen: one copy
// survives any two started at once, a copy killed with SIGKILL is taken over, links reach the
// running copy and no log holds them, a second start forwards and exits 0. Under Xvfb with a
// window manager (openbox) and, where the test wants one, a tray (trayer): the window opened by a
// person takes the focus, a job from `lp` through a private cupsd raises it without the focus and
// it hides itself once printed, closing hides it to the tray or minimises it without a tray. Each
// test runs in a network namespace of its own (the spool port is fixed).
#include "Driver/TestPdf.h"
#include "PrivateCups.h"
#include "Shell/Launch.h"
#include "Support/AppHarness.h"
#include "Support/PrinterEmulator.h"
#include "Support/PrivateNetwork.h"
#include "Support/TempDir.h"
#include "Support/TestKey.h"
#include "XSession.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vantrel;
using test::AppHarness;
using test::XSession;
namespace fs = std::filesystem;

namespace {

AppHarness::Options appOptions(std::string display = {}) {
    AppHarness::Options options;
    options.program = VANTREL_APP_PROGRAM;
    options.display = std::move(display);
    return options;
}

// Sends the running copy a record it must refuse (not UTF-8); true once it answered.
bool refusedBy(const AppHarness& app) {
    const fs::path socket = app.runtimeDir() / "com.brindle.vantrel.show/socket";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    bool refused = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string bad("\xFF\0", 2);
        ::send(fd, bad.data(), bad.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char answer[8] = {};
        refused = ::recv(fd, answer, sizeof answer, 0) == 4 && std::string(answer, 4) == "ERR\n";
    }
    ::close(fd);
    return refused;
}

class AppIntegration : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test::enterPrivateNetwork()) << "needs root"; }
};

} // namespace

TEST_F(AppIntegration, twoCopiesStartedAtOnceLeaveOne) {
    AppHarness app(appOptions());
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const pid_t a = app.start({"--tray"});
        const pid_t b = app.start({"--tray"});
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        ASSERT_TRUE(AppHarness::eventually([&] { return !app.running(a) || !app.running(b); }))
            << app.output();
        const pid_t loser = app.running(a) ? b : a;
        const pid_t holder = loser == a ? b : a;
        EXPECT_EQ(app.exitCode(loser), 0) << app.output();
        EXPECT_TRUE(app.running(holder));
        EXPECT_EQ(app.stop(holder), 0);
    }
}

TEST_F(AppIntegration, aKilledCopyIsTakenOverAndLinksReachTheRunningOneUnlogged) {
    AppHarness app(appOptions());
    const pid_t first = app.start({"--tray"});
    ASSERT_TRUE(app.logged("spool: listening")) << app.output();
    app.kill(first);

    const pid_t second = app.start({"--tray"});
    ASSERT_TRUE(AppHarness::eventually([&] {
        const std::string log = app.log();
        return log.find("spool: listening") != log.rfind("spool: listening");
    })) << app.output()
        << app.log();
    EXPECT_TRUE(app.running(second));

    const std::string link = "brindle://invite#k=c2VjcmV0LWNvZGU&n=Office";
    const auto forwarded = app.run({link});
    EXPECT_EQ(forwarded.status, 0) << forwarded.err;
    EXPECT_TRUE(app.logged("I remote: an invitation link was opened with this app"));
    EXPECT_EQ(app.run({}).status, 0);
    EXPECT_TRUE(app.running(second));
    EXPECT_EQ(app.stop(second), 0);
    EXPECT_EQ(app.log().find("c2VjcmV0"), std::string::npos);
    EXPECT_EQ(app.output().find("c2VjcmV0"), std::string::npos);
}

TEST_F(AppIntegration, aMalformedDevelopmentValueStopsTheAppWithOneLineNamingIt) {
    auto options = appOptions();
    options.config = {{"printerPort", "9120"}};
    AppHarness app(options);
    const auto run = app.run({"--tray"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("kel-vantrel: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("printerPort"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("9120"), std::string::npos) << "the value itself is never shown";
}

TEST_F(AppIntegration, desktopFilesValidateAndXdgOpenHandsLinksToTheApp) {
    const fs::path desktop = fs::path(VANTREL_SOURCE_DIR) / "packaging/kel-vantrel.desktop";
    const auto valid = test::runProgram({"desktop-file-validate", desktop.string()});
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;

    AppHarness app(appOptions());
    // The desktop file, installed for the harness's user, names this build's program.
    const fs::path applications = app.dataHome() / "applications";
    fs::create_directories(applications);
    std::ifstream in(desktop);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    const std::string installed = "Exec=/opt/kel-vantrel/bin/kel-vantrel";
    const auto exec = text.find(installed);
    ASSERT_NE(exec, std::string::npos) << text;
    text.replace(exec, installed.size(), std::string("Exec=") + VANTREL_APP_PROGRAM);
    std::ofstream(applications / "kel-vantrel.desktop") << text;
    auto env = app.environment();
    ASSERT_EQ(
        test::runProgram({"xdg-mime", "default", "kel-vantrel.desktop", "x-scheme-handler/brindle"}, env)
            .status,
        0);
    EXPECT_EQ(test::runProgram({"xdg-mime", "query", "default", "x-scheme-handler/brindle"}, env).out,
              "kel-vantrel.desktop\n");

    const pid_t running = app.start({"--tray"});
    ASSERT_TRUE(app.logged("spool: listening")) << app.output();
    // xdg-open hands links to scheme handlers on a desktop with a display; none is opened here.
    env.push_back("DISPLAY=:0");
    const auto opened = test::runProgram({"xdg-open", "brindle://invite#k=c2VjcmV0LWNvZGU"}, env);
    EXPECT_EQ(opened.status, 0) << opened.err;
    EXPECT_TRUE(app.logged("I remote: an invitation link was opened with this app"));
    EXPECT_EQ(app.stop(running), 0);
    EXPECT_EQ(app.log().find("c2VjcmV0"), std::string::npos);

    // The login item the installed copy writes validates too.
    const fs::path autostart = app.home() / "autostart.desktop";
    std::ofstream(autostart) << Autostart::text(Autostart::installedProgram);
    EXPECT_EQ(test::runProgram({"desktop-file-validate", autostart.string()}).status, 0);
}

TEST_F(AppIntegration, openedByAPersonTakesTheFocusAndClosingHidesToTheTrayOrMinimises) {
    for (bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "with a tray" : "without a tray");
        XSession x(tray);
        ASSERT_TRUE(x.ready()) << x.failure();
        AppHarness app(appOptions(x.display()));
        const pid_t running = app.start({"--tray"});
        ASSERT_TRUE(app.logged("spool: listening")) << app.output() << app.log();
        EXPECT_TRUE(x.visibleWindow().empty()) << "--tray shows no window";

        x.focusOther();
        ASSERT_EQ(x.activeName(), "other");
        ASSERT_EQ(app.run({}).status, 0); // a second start opens the window
        ASSERT_TRUE(AppHarness::eventually([&] { return x.activeName() == "KEL VANTREL"; }))
            << x.activeName();

        x.x({"xdotool", "key", "alt+F4"});
        ASSERT_TRUE(AppHarness::eventually([&] { return x.visibleWindow().empty(); }));
        ASSERT_FALSE(x.anyWindow().empty());
        EXPECT_EQ(x.iconic(), !tray) << app.log();
        EXPECT_TRUE(app.running(running));
        EXPECT_EQ(app.stop(running), 0);
    }
}

// lp -> private cupsd -> vantrel backend -> the app's spool server -> the printer emulator on the
// printer's own ports of this namespace's loopback.
TEST_F(AppIntegration, aJobFromLpRaisesTheWindowWithoutTheFocusAndItHidesOncePrinted) {
    XSession x(true);
    ASSERT_TRUE(x.ready()) << x.failure();
    test::useTestKey();
    test::PrinterEmulator::Options printerOptions;
    printerOptions.key = test::testKey();
    printerOptions.serial = "A1B2C3D4E5F6";
    test::PrinterEmulator printer(printerOptions);
    printer.setStatusJson(
        R"({"sn":"A1B2C3D4E5F6","fw":"2.4.1","proto":5,"name":"Office","host":"vt-office.local"})");
    ASSERT_EQ(printer.listen("127.0.0.1", 9120), 9120);
    ASSERT_EQ(printer.listenHttp("127.0.0.1", 80), 80);

    auto options = appOptions(x.display());
    options.defaults = {{"printerSerial", printerOptions.serial}, {"printerIp", "127.0.0.1"}};
    AppHarness app(options);
    const pid_t running = app.start({"--tray"});
    ASSERT_TRUE(app.logged("spool: listening")) << app.output();

    test::PrivateCups cups;
    ASSERT_TRUE(cups.start());
    cups.addQueue("KEL_VANTREL", "vantrel:/wifi");
    const fs::path pdf = app.home() / "report.pdf";
    test::writePdf(pdf, test::threeBandPages());

    x.focusOther();
    ASSERT_EQ(x.activeName(), "other");
    ASSERT_GT(cups.print("KEL_VANTREL", pdf, "report", 1), 0);
    ASSERT_TRUE(AppHarness::eventually([&] { return !x.visibleWindow().empty(); })) << app.log();
    EXPECT_EQ(x.activeName(), "other") << "raised without taking the focus";
    ASSERT_TRUE(AppHarness::eventually([&] { return printer.pages().size() == 3; })) << app.log();
    ASSERT_TRUE(app.logged("I status window: closed to the menu bar")) << app.log();
    EXPECT_TRUE(x.visibleWindow().empty());
    EXPECT_EQ(app.stop(running), 0);
}

TEST_F(AppIntegration, startedAtLoginShowsNoWindowUnlessInstalledSaysOtherwise) {
    XSession x(true);
    ASSERT_TRUE(x.ready()) << x.failure();
    AppHarness app(appOptions(x.display()));
    for (const auto& [args, shown] : std::vector<std::pair<std::vector<std::string>, bool>>{
             {{"--autostart"}, false}, {{"--autostart", "--installed"}, true}, {{}, true}}) {
        SCOPED_TRACE(args.empty() ? "plain" : args.back());
        const pid_t running = app.start(args);
        // The running copy answers only once its start-up, first window included, is done: a record
        // it refuses tells that without asking for the window.
        ASSERT_TRUE(AppHarness::eventually([&] { return refusedBy(app); }));
        if (shown)
            EXPECT_TRUE(AppHarness::eventually([&] { return !x.visibleWindow().empty(); }));
        else
            EXPECT_TRUE(x.visibleWindow().empty());
        EXPECT_EQ(app.stop(running), 0);
        std::filesystem::remove_all(app.appHome() / "logs");
    }
}

// Quit while the first layout of a Word document runs (the preparing window up): the app ends
// LibreOffice with it and is gone in moments, not once the layout would have ended (the stand-in
// never ends on its own). SIGTERM leaves the event loop by the same road as the menu's Quit.
TEST_F(AppIntegration, quitDuringAWordLayoutEndsLibreOfficeAndTheApp) {
    test::TempDir tools;
    const fs::path wrapper = tools / "soffice";
    std::ofstream(wrapper) << "#!/bin/sh\nexec '" VANTREL_SOFFICE_STUB "' \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    std::ofstream(tools / "Report.docx") << "word";
    AppHarness::Options options = appOptions();
    options.environment = {"VANTREL_LIBREOFFICE=" + wrapper.string()};
    options.defaults = {{"printFileDemo", (tools / "Report.docx").string()}};
    AppHarness app(options);
    const fs::path profile = app.home() / "cache/kel-vantrel/libreoffice-profile";
    fs::create_directories(profile);
    std::ofstream(profile / "stub-script") << "hang\n";
    const auto stubLine = [&] {
        std::ifstream in(profile / "stub-log");
        std::string line;
        return std::getline(in, line) && in ? line : std::string();
    };

    const pid_t running = app.start({"--tray"});
    ASSERT_TRUE(AppHarness::eventually([&] { return !stubLine().empty(); })) << app.output() << app.log();
    const pid_t stub = std::stoi(stubLine());
    ASSERT_TRUE(app.logged("I office: LibreOffice " + wrapper.string())) << app.log();
    const auto quitAt = std::chrono::steady_clock::now();
    ::kill(running, SIGTERM);
    const bool gone = AppHarness::eventually([&] { return !app.running(running); }, std::chrono::seconds(10));
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quitAt)
            .count();
    RecordProperty("quitMs", static_cast<int>(tookMs));
    const bool stubEnded = AppHarness::eventually(
        [&] {
            std::ifstream stat("/proc/" + std::to_string(stub) + "/stat");
            const std::string text((std::istreambuf_iterator<char>(stat)), {});
            const auto close = text.rfind(')');
            return close == std::string::npos || text.compare(close, 3, ") Z") == 0; // gone or a zombie
        },
        std::chrono::seconds(5));
    ::kill(-stub, SIGKILL); // a failing run leaves no stand-in behind
    ASSERT_TRUE(gone) << "the app still waits on LibreOffice\n" << app.log();
    EXPECT_EQ(app.exitCode(running), 0) << app.output();
    EXPECT_TRUE(stubEnded);
    EXPECT_TRUE(app.logged("I office: stopped for quitting")) << app.log();
}
