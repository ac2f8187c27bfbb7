// vantrel-driver-host --home DIR --printer PORT [--spool-port N] [--kill-at STEP] [--tray]: the
// app's driver without its windows, as the end-to-end, crash and stop tests run it in a process
// of its own. The spool server on the spool port (or N; 0 takes any) hands each job from the backend
// to the driver, which keeps its store, log and jobs under DIR/data (settings in
// DIR/defaults.json) and prints through the job runner, which finds every printer at
// 127.0.0.1:PORT (the tests' printer emulator); printer commands reach the protocol on that port
// too, and no network of the machine is ever swept. Writes "pid N" (its process id) and "ready"
// on its standard output once the spool server accepts, and every log line after it; ends on
// SIGTERM or SIGINT as the app does: it stops printing (within Driver::stopLimitMs, every run's
// end stored) and taking jobs, then exits 0. Exits 1 with one line on standard error when the
// spool port is taken (before the driver is built), or another driver uses DIR/data or it is no
// folder of this user's alone (having touched nothing there).
//
// --kill-at kills the process with SIGKILL as the first spooled job reaches STEP of its
// hand-over: "filed" (its document is in its folder, the job not yet stored), "claimed" (its
// record is on disk, the job not yet queued) or "answer" (stored, the backend not yet
// answered); or of its run: "confirmed" (the printer confirmed every page and that is stored,
// the job's end is not) or "ended" (the end of a printed job is on disk, its document not yet
// removed). --term-at sends the process SIGTERM at the same steps instead: it stops as it does
// on a logout.
//
// Every answer OK is followed by the line "handover: JOB answered N us after its record was
// stored" (the window in which a crash prints a job twice: stored, yet the backend sends it again).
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
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

using namespace vantrel;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    fs::path home;
    int port = 0;
    int spoolPort = SpoolWire::port;
    std::string killAt;
    int signalAt = SIGKILL;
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
        else if ((std::strcmp(argv[i], "--kill-at") == 0 || std::strcmp(argv[i], "--term-at") == 0) &&
                 valued) {
            signalAt = std::strcmp(argv[i], "--kill-at") == 0 ? SIGKILL : SIGTERM;
            killAt = argv[++i];
        } else {
            understood = false;
        }
    }
    const std::set<std::string> steps{"filed", "claimed", "answer", "confirmed", "ended"};
    if (!understood || home.empty() || port <= 0 || port > 65535 || spoolPort < 0 || spoolPort > 65535 ||
        !(killAt.empty() || steps.contains(killAt))) {
        std::fprintf(stderr, "usage: vantrel-driver-host --home DIR --printer PORT [--spool-port N] "
                             "[--kill-at|--term-at filed|claimed|answer|confirmed|ended] [--tray]\n");
        return 2;
    }
    std::atomic<bool> signalled{false};
    const auto killHere = [killAt, signalAt, &signalled](std::string_view step) {
        if (step != killAt || signalled.exchange(true))
            return;
        if (signalAt == SIGKILL)
            ::raise(SIGKILL);
        else
            ::kill(::getpid(), SIGTERM); // to the process: the thread that waits for it takes it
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

    // When each job's record was stored (main actor), by job id until its answer went out.
    std::chrono::steady_clock::time_point claimedAt;
    std::mutex storedLock;
    std::map<std::string, std::chrono::steady_clock::time_point> storedAt;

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
    options.hooks.intakeStep = [&](std::string_view step) {
        if (step == "claimed")
            claimedAt = std::chrono::steady_clock::now();
        killHere(step);
    };
    options.hooks.runStep = killHere;

    // The port first: a second copy learns that it is taken before it builds a driver.
    std::optional<Driver> driver;
    SpoolServer::Options spool;
    spool.port = static_cast<std::uint16_t>(spoolPort);
    spool.answered = [&](const std::string& answer) {
        const auto sent = std::chrono::steady_clock::now();
        if (!answer.starts_with("OK "))
            return;
        std::chrono::steady_clock::time_point stored;
        {
            std::lock_guard hold(storedLock);
            const auto found = storedAt.find(answer.substr(3));
            if (found == storedAt.end())
                return;
            stored = found->second;
            storedAt.erase(found);
        }
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(sent - stored).count();
        std::printf("handover: %s answered %lld us after its record was stored\n", answer.substr(3).c_str(),
                    static_cast<long long>(us));
        std::fflush(stdout);
    };
    SpoolServer server(
        options.home / "incoming",
        [&](const SpoolWire::Header& header, const fs::path& file) {
            auto id = driver->take(header, file);
            if (id) {
                std::lock_guard hold(storedLock);
                storedAt[*id] = claimedAt;
            }
            killHere("answer");
            return id;
        },
        spool);
    if (!server.listen()) {
        std::fprintf(stderr, "vantrel-driver-host: the spool port is taken\n");
        MainActor::install(nullptr);
        return 1;
    }
    // The driver locks its folder before anything is written into it (the spool server makes its
    // incoming folder only as it starts).
    const auto refused = [](const std::exception& error) {
        std::fprintf(stderr, "vantrel-driver-host: %s\n", error.what());
        MainActor::install(nullptr);
        return 1;
    };
    try {
        driver.emplace(std::move(options));
    } catch (const FolderInUseError& error) {
        return refused(error);
    } catch (const FolderNotOursError& error) {
        return refused(error);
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
    std::printf("pid %d\nready\n", static_cast<int>(::getpid()));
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

    // The stop, while the loop still runs: the driver stops printing (each run's end comes back
    // to the main actor and is stored) as the server stops (a job in the intake finishes first).
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::future<void> printing = driver->stopPrinting();
        server.stop();
        printing.wait();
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
