// The printer emulator as a program, for trying the system by hand.
//
//   vantrel-printer-emulator [--host 127.0.0.x] [--port N] [--http-port N]
//                            [--proto 1-5] [--serial TEXT] [--out DIR]
//
// Serves the printer protocol (and GET /api/info when --http-port is given)
// on a loopback address until interrupted, and writes every page it receives
// to DIR as page-N.png. It checks AUTH against the tests' protocol key, prints
// each fault of a client as it happens, and refuses bad options with a usage
// line (exit status 2).
#include "Base/Json.h"
#include "Support/PrinterEmulator.h"
#include "Support/TestKey.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

using namespace vantrel;

namespace {

volatile std::sig_atomic_t stop = 0;

constexpr const char* usage = "usage: vantrel-printer-emulator [--host 127.0.0.x] [--port 0-65535] "
                              "[--http-port 0-65535] [--proto 1-5] [--serial TEXT] [--out DIR]";

// The whole text as a decimal number within [lo, hi], or nothing.
std::optional<int> number(const std::string& text, int lo, int hi) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end || value < lo || value > hi)
        return std::nullopt;
    return value;
}

int refuse(const std::string& why) {
    std::fprintf(stderr, "vantrel-printer-emulator: %s\n%s\n", why.c_str(), usage);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = 9120, httpPort = -1;
    std::filesystem::path out = "build/emulator-pages";
    test::PrinterEmulator::Options options;
    options.key = test::testKey();
    options.serial = test::runSerial;
    for (int i = 1; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::printf("%s\n", usage);
            return 0;
        }
        const bool known = flag == "--host" || flag == "--port" || flag == "--http-port" ||
                           flag == "--proto" || flag == "--serial" || flag == "--out";
        if (!known)
            return refuse("unknown option " + flag);
        if (i + 1 >= argc)
            return refuse(flag + " needs a value");
        const std::string value = argv[i + 1];
        if (flag == "--host") {
            host = value;
        } else if (flag == "--port" || flag == "--http-port") {
            std::optional<int> n = number(value, 0, 65535);
            if (!n)
                return refuse(flag + " takes a port from 0 to 65535, not \"" + value + "\"");
            (flag == "--port" ? port : httpPort) = *n;
        } else if (flag == "--proto") {
            std::optional<int> n = number(value, 1, 5);
            if (!n)
                return refuse("--proto takes a protocol level from 1 to 5, not \"" + value + "\"");
            options.proto = *n;
        } else if (flag == "--serial") {
            options.serial = value;
        } else {
            out = value;
        }
    }
    // The status names the serial and firmware, so the app's resolver finds this printer at its address.
    options.statusJson = Json{
        {"sn", options.serial},
        {"fw", options.firmware},
        {"proto", options.proto},
        {"name", "KEL VANTREL"},
        {"state", "idle"},
        {"paper", 1},
        {"toner", 80}}.dump();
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
        std::size_t written = 0, faultsShown = 0;
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Only the pages that came since are decoded.
            for (const std::size_t count = printer.pageCount(); written < count; ++written) {
                const test::EmulatedPage page = printer.page(written);
                auto file = out / ("page-" + std::to_string(written + 1) + ".png");
                if (page.ok())
                    page.writePng(file);
                std::printf("page %d: %s\n", page.pageNo, page.ok() ? file.c_str() : page.fault.c_str());
                std::fflush(stdout);
            }
            auto faults = printer.faults();
            for (; faultsShown < faults.size(); ++faultsShown)
                std::printf("fault: %s\n", faults[faultsShown].c_str());
            std::fflush(stdout);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantrel-printer-emulator: %s\n", e.what());
        return 1;
    }
}
