// vantrel-driver-host --home DIR --printer PORT [--spool-port N] [--kill-at STEP] [--tray]: the
// app's driver without its windows, as the end-to-end, crash and stop tests run it in a process
// of its own. The spool server on the spool port (or N; 0 takes any) hands each job from the backend
// to the driver, which keeps its store, log and jobs under DIR/data (settings in
// DIR/defaults.json) and prints through the job runner, which finds every printer at
// 127.0.0.1:PORT (the tests' printer emulator); printer commands reach the protocol on that port
// too, and no network of the machine is ever swept. Writes "ready" on its standard output once
// the spool server accepts, and every log line after it; ends on SIGTERM or SIGINT. Exits 1
// with one line on standard error when the spool port is taken (before the driver is built)
// or another driver uses DIR/data (having touched nothing there).
//
// --kill-at kills the process with SIGKILL as the first spooled job reaches STEP of its
// hand-over: "filed" (its document is in its folder, the job not yet stored), "claimed" (its
// record is on disk, the job not yet queued) or "answer" (queued, the backend not yet
// answered).
//
// --tray tells the chosen printer, once ready, that paper was taken out of its tray, and writes
// "tray: " and how that ended. On a stop the driver (which stops and waits for its runs and
// commands) goes before the main actor it posts to.
#include "Driver/AppFolders.h"
#include "Driver/Driver.h"
#include "Driver/SpoolServer.h"
#include "Platform/Defaults.h"
#include "Runtime/MainActor.h"
#include "Runtime/RunLoop.h"
#include "Runtime/Task.h"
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
    bool tray = false;
    bool understood = true;
    for (int i = 1; i < argc; ++i) {
        const bool valued = i + 1 < argc;
        if (std::strcmp(argv[i], "--tray") == 0)
            tray = true;
        else if (std::strcmp(argv[i], "--home") == 0 && valued)
            home = argv[++i];
        else if (std::strcmp(argv[i], "--printer") == 0 && valued)
            port = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--spool-port") == 0 && valued)
            spoolPort = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--kill-at") == 0 && valued)
            killAt = argv[++i];
        else
            understood = false;
    }
    if (!understood || home.empty() || port <= 0 || port > 65535 || spoolPort < 0 || spoolPort > 65535 ||
        !(killAt.empty() || killAt == "filed" || killAt == "claimed" || killAt == "answer")) {
        std::fprintf(stderr, "usage: vantrel-driver-host --home DIR --printer PORT [--spool-port N] "
                             "[--kill-at filed|claimed|answer] [--tray]\n");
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
    options.printerPort = port;
    options.hooks.interfaces = [] { return std::vector<NetInterface>{}; };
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

    std::optional<TaskHandle<void>> command;
    if (tray) {
        command = Task::spawn([&driver, serial = defaults->string("printerSerial")] {
            std::string outcome;
            try {
                outcome = driver->trayOk(serial) ? "gate still closed" : "gate open";
            } catch (const std::exception& error) {
                outcome = describe(error);
            }
            std::printf("tray: %s\n", outcome.c_str());
            std::fflush(stdout);
        });
    }

    // The server stops while the loop still runs: a job in the intake finishes first.
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
        loop->stop();
    });
    loop->run();
    stopper.join();
    driver.reset(); // ends the command, if any, which then only writes its line
    if (command)
        command->wait();
    MainActor::install(nullptr);
    return 0;
}
