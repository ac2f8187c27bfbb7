// The printer emulator as a program, for trying the system by hand.
//
//   vantrel-printer-emulator [--host 127.0.0.x] [--port N] [--http-port N]
//                            [--proto 1-5] [--serial TEXT] [--out DIR]
//
// Serves the printer protocol (and GET /api/info when --http-port is given)
// on a loopback address until interrupted, and writes every page it receives
// to DIR as page-N.png. It checks AUTH against the tests' protocol key.
#include "Support/PrinterEmulator.h"
#include "Support/TestKey.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

using namespace vantrel;

namespace {
volatile std::sig_atomic_t stop = 0;
}

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = 9120, httpPort = -1;
    std::filesystem::path out = "build/emulator-pages";
    test::PrinterEmulator::Options options;
    options.key = test::testKey();
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--host")
            host = value;
        else if (flag == "--port")
            port = std::stoi(value);
        else if (flag == "--http-port")
            httpPort = std::stoi(value);
        else if (flag == "--proto")
            options.proto = std::stoi(value);
        else if (flag == "--serial")
            options.serial = value;
        else if (flag == "--out")
            out = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    try {
        test::PrinterEmulator printer(options);
        int bound = printer.listen(host, port);
        std::printf("printer %s (level %d) on %s:%d\n", options.serial.c_str(), options.proto, host.c_str(),
                    bound);
        if (httpPort >= 0)
            std::printf("GET /api/info on %s:%d\n", host.c_str(), printer.listenHttp(host, httpPort));
        std::fflush(stdout);
        std::signal(SIGINT, [](int) { stop = 1; });
        std::signal(SIGTERM, [](int) { stop = 1; });
        std::filesystem::create_directories(out);
        std::size_t written = 0;
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto pages = printer.pages();
            for (; written < pages.size(); ++written) {
                const auto& page = pages[written];
                auto file = out / ("page-" + std::to_string(written + 1) + ".png");
                if (page.ok())
                    page.writePng(file);
                std::printf("page %d: %s\n", page.pageNo, page.ok() ? file.c_str() : page.fault.c_str());
                std::fflush(stdout);
            }
        }
        for (const auto& fault : printer.faults())
            std::printf("fault: %s\n", fault.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantrel-printer-emulator: %s\n", e.what());
        return 1;
    }
}
