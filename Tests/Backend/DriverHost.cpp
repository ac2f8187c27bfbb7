// vantrel-driver-host --home DIR --printer PORT: the app's driver without its windows, as the
// end-to-end and crash tests run it in a process of its own. The spool server on the spool
// port hands each job from the backend to the driver, which keeps its store, log and jobs
// under DIR/data (settings in DIR/defaults.json) and prints straight to the printer at
// 127.0.0.1:PORT (the tests' printer emulator). Writes "ready" on its standard output once
// the spool server listens, and every log line after it; ends on SIGTERM or SIGINT.
#include "Driver/DirectRun.h"
#include "Driver/Driver.h"
#include "Driver/SpoolServer.h"
#include "Platform/Defaults.h"
#include "Runtime/MainActor.h"
#include "Runtime/RunLoop.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace vantrel;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    fs::path home;
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--home") == 0)
            home = argv[i + 1];
        else if (std::strcmp(argv[i], "--printer") == 0)
            port = std::atoi(argv[i + 1]);
    }
    if (home.empty() || port <= 0 || port > 65535) {
        std::fprintf(stderr, "usage: vantrel-driver-host --home DIR --printer PORT\n");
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
    auto settings = std::make_shared<AppSettings>(defaults);

    Driver::Options options;
    options.home = home / "data";
    options.defaults = defaults;
    Driver* driver = nullptr;
    options.hooks.makeRun = [&](const std::shared_ptr<JobRecord>& job, const std::string& serial,
                                const std::string& chosen) -> std::shared_ptr<JobRun> {
        auto backlog = driver->backlog();
        return std::make_shared<DirectRun>(
            DirectRun::Target{"127.0.0.1", port}, settings, serial, driver->userName(),
            [backlog, serial, id = job->id(), chosen] { return backlog->items(serial, id, chosen); });
    };
    Driver theDriver(std::move(options));
    driver = &theDriver;
    theDriver.log().addListener([](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });

    SpoolServer server(theDriver.incomingDir(), [&](const SpoolWire::Header& header, const fs::path& file) {
        return theDriver.take(header, file);
    });
    if (!server.start()) {
        std::fprintf(stderr, "vantrel-driver-host: the spool port is taken\n");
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
    MainActor::install(nullptr);
    return 0;
}
