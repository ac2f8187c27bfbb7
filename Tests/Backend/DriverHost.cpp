// vantrel-driver-host --home DIR --printer PORT [--tray]: the app's driver without its windows,
// as the end-to-end, crash and stop tests run it in a process of its own. The spool server on
// the spool port hands each job from the backend to the driver, which keeps its store, log and
// jobs under DIR/data (settings in DIR/defaults.json) and prints through the job runner, which
// finds every printer at 127.0.0.1:PORT (the tests' printer emulator); printer commands reach
// the protocol on that port too, and no network of the machine is ever swept. With --tray it
// tells the chosen printer, once ready, that paper was taken out of its tray, and writes
// "tray: " and how that ended. Writes "ready" on its standard output once the spool server
// listens, and every log line after it; ends on SIGTERM or SIGINT, the driver (which stops and
// waits for its runs and commands) before the main actor it posts to.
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
#include <memory>
#include <optional>
#include <thread>

using namespace vantrel;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    fs::path home;
    int port = 0;
    bool tray = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tray") == 0)
            tray = true;
        else if (std::strcmp(argv[i], "--home") == 0 && i + 1 < argc)
            home = argv[++i];
        else if (std::strcmp(argv[i], "--printer") == 0 && i + 1 < argc)
            port = std::atoi(argv[++i]);
    }
    if (home.empty() || port <= 0 || port > 65535) {
        std::fprintf(stderr, "usage: vantrel-driver-host --home DIR --printer PORT [--tray]\n");
        return 2;
    }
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
    auto theDriver = std::make_unique<Driver>(std::move(options));
    theDriver->log().addListener([](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });

    auto server = std::make_unique<SpoolServer>(
        theDriver->incomingDir(),
        [driver = theDriver.get()](const SpoolWire::Header& header, const fs::path& file) {
            return driver->take(header, file);
        });
    if (!server->start()) {
        std::fprintf(stderr, "vantrel-driver-host: the spool port is taken\n");
        server.reset();
        theDriver.reset();
        MainActor::install(nullptr);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::optional<TaskHandle<void>> command;
    if (tray) {
        command = Task::spawn([driver = theDriver.get(), serial = defaults->string("printerSerial")] {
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
        server->stop();
        loop->stop();
    });
    loop->run();
    stopper.join();
    server.reset();
    theDriver.reset(); // ends the command, if any, which then only writes its line
    if (command)
        command->wait();
    MainActor::install(nullptr);
    return 0;
}
