// vantrel-driver-host --home DIR --printer PORT [--spool-port N] [--kill-at STEP]: the app's
// driver without its windows, as the end-to-end and crash tests run it in a process of its
// own. The spool server on the spool port (or N; 0 takes any) hands each job from the backend
// to the driver, which keeps its store, log and jobs under DIR/data (settings in
// DIR/defaults.json) and prints through the job runner, which finds every printer at
// 127.0.0.1:PORT (the tests' printer emulator). Writes "ready" on its standard output once
// the spool server accepts, and every log line after it; ends on SIGTERM or SIGINT. Exits 1
// with one line on standard error when the spool port is taken (before the driver is built)
// or another driver uses DIR/data (having touched nothing there).
//
// --kill-at kills the process with SIGKILL as the first spooled job reaches STEP of its
// hand-over: "filed" (its document is in its folder, the job not yet stored), "claimed" (its
// record is on disk, the job not yet queued) or "answer" (queued, the backend not yet
// answered).
#include "Driver/AppFolders.h"
#include "Driver/Driver.h"
#include "Driver/SpoolServer.h"
#include "Platform/Defaults.h"
#include "Runtime/MainActor.h"
#include "Runtime/RunLoop.h"
#include "Vtl/TcpVtlLink.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

using namespace vantrel;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    fs::path home;
    int port = 0;
    int spoolPort = SpoolWire::port;
    std::string killAt;
    bool understood = argc % 2 == 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--home") == 0)
            home = argv[i + 1];
        else if (std::strcmp(argv[i], "--printer") == 0)
            port = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--spool-port") == 0)
            spoolPort = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--kill-at") == 0)
            killAt = argv[i + 1];
        else
            understood = false;
    }
    if (!understood || home.empty() || port <= 0 || port > 65535 || spoolPort < 0 || spoolPort > 65535 ||
        !(killAt.empty() || killAt == "filed" || killAt == "claimed" || killAt == "answer")) {
        std::fprintf(stderr, "usage: vantrel-driver-host --home DIR --printer PORT [--spool-port N] "
                             "[--kill-at filed|claimed|answer]\n");
        return 2;
    }
    const auto killHere = [killAt](std::string_view step) {
        if (step == killAt)
            ::raise(SIGKILL);
    };
    // The stop signals are taken by a thread of their own; every other thread keeps them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv); // Qt's image readers find their plugins through it
    auto loop = std::make_shared<RunLoop>();
    MainActor::install(loop);
    auto defaults = std::make_shared<Defaults>(home / "defaults.json");

    Driver::Options options;
    options.home = home / "data";
    options.defaults = defaults;
    // The printer answers at 127.0.0.1:PORT: the look-up finds it there at once.
    options.hooks.resolve = [](const std::string& serial) {
        BoardInfo board;
        board.serial = serial;
        board.proto = 5;
        board.ip = "127.0.0.1";
        return std::optional<BoardInfo>(board);
    };
    options.hooks.connectTo = [port](const BoardInfo& board) -> PrintJob::Connect {
        return [ip = board.ip, port]() -> std::shared_ptr<VtlLink> { return TcpVtlLink::connect(ip, port); };
    };
    options.hooks.intakeStep = killHere;

    // The port first: a second copy learns that it is taken before it builds a driver.
    std::optional<Driver> driver;
    SpoolServer::Options spool;
    spool.port = static_cast<std::uint16_t>(spoolPort);
    SpoolServer server(
        options.home / "incoming",
        [&](const SpoolWire::Header& header, const fs::path& file) {
            auto id = driver->take(header, file);
            killHere("answer");
            return id;
        },
        spool);
    if (!server.listen()) {
        std::fprintf(stderr, "vantrel-driver-host: the spool port is taken\n");
        MainActor::install(nullptr);
        return 1;
    }
    try {
        driver.emplace(std::move(options));
    } catch (const FolderInUseError& error) {
        std::fprintf(stderr, "vantrel-driver-host: %s\n", error.what());
        MainActor::install(nullptr);
        return 1;
    }
    driver->log().addListener([](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    if (!server.start()) {
        std::fprintf(stderr, "vantrel-driver-host: the spool server cannot start\n");
        driver.reset();
        MainActor::install(nullptr);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    // The server stops while the loop still runs: a job in the intake finishes first.
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
        loop->stop();
    });
    loop->run();
    stopper.join();
    driver.reset();
    MainActor::install(nullptr);
    return 0;
}
