// A real sweep of 127.0.0.0/24 on port 80, inside a network namespace the test
// makes for itself: emulated printers on some addresses, silent listeners on
// others, nothing on the rest (refused at once).
#include "Discovery/BoardProbe.h"
#include "Discovery/SubnetScanner.h"
#include "Support/PrinterEmulator.h"
#include "Support/PrivateNetwork.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

namespace vantrel {
namespace {

using test::PrinterEmulator;

std::unique_ptr<PrinterEmulator> emulatedPrinter(const std::string& serial, const std::string& name,
                                                 const std::shared_ptr<PrinterEmulator::HttpGauge>& gauge) {
    auto p = std::make_unique<PrinterEmulator>();
    p->setStatusJson(R"({"sn":")" + serial + R"(","fw":"2.4.1","name":")" + name + "\"}");
    p->countHttp(gauge);
    return p;
}

TEST(SubnetSweep, LoopbackSubnetWithPrintersAndSilentHosts) {
    if (!test::enterPrivateNetwork())
        GTEST_SKIP() << "needs a network namespace of its own (root)";
    constexpr int port = 80;
    constexpr int parallelism = 8;
    auto gauge = std::make_shared<PrinterEmulator::HttpGauge>();

    auto a = emulatedPrinter("AAAA00000001", "A", gauge);
    a->listenHttp("127.0.0.20", port);
    auto b = emulatedPrinter("BBBB00000002", "B", gauge);
    b->listenHttp("127.0.0.30", port);
    auto twin = emulatedPrinter("AAAA00000001", "A again", gauge); // same serial, another address
    twin->listenHttp("127.0.0.40", port);
    PrinterEmulator silent;
    silent.options().httpSilent = true;
    silent.options().httpHoldMs = 150; // then the connection ends unanswered
    silent.countHttp(gauge);
    for (int i = 100; i < 124; ++i)
        silent.listenHttp("127.0.0." + std::to_string(i), port);

    std::atomic<int> inFlight{0}, most{0};
    auto probe = [&](const std::string& host, int timeoutMs, int probePort) {
        const int now = ++inFlight;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        auto info = BoardProbe::probe(host, timeoutMs, probePort);
        --inFlight;
        return info;
    };
    auto hosts = SubnetScanner::candidates({127, 0, 0, 1}, 24);
    hosts.push_back("127.0.0.20"); // listed twice, probed once
    SubnetScanner::parallelism = parallelism;
    SubnetScanner::probeTimeoutMs = 10000; // the silent hosts end their connections themselves

    std::map<std::string, int> calls;
    const auto result = SubnetScanner::scan(
        hosts, port, [&](const BoardInfo& info) { ++calls[info.serial]; }, probe);
    SubnetScanner::parallelism = 64;
    SubnetScanner::probeTimeoutMs = 400;

    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].serial, "AAAA00000001");
    EXPECT_EQ(result[1].serial, "BBBB00000002");
    EXPECT_EQ(result[1].ip, "127.0.0.30");
    EXPECT_EQ(calls, (std::map<std::string, int>{{"AAAA00000001", 1}, {"BBBB00000002", 1}}));
    // The first answer of the shared serial wins: 127.0.0.20 is probed before 127.0.0.40.
    EXPECT_EQ(result[0].ip, result[0].name == "A" ? "127.0.0.20" : "127.0.0.40");

    std::lock_guard lock(gauge->mutex);
    EXPECT_EQ(gauge->total, 3 + 24); // every listening host exactly once
    EXPECT_EQ(gauge->open, 0);
    EXPECT_LE(gauge->most, parallelism);
    EXPECT_GE(gauge->most, 2); // the silent hosts were waited on side by side
    EXPECT_LE(most.load(), parallelism);
    EXPECT_EQ(a->httpRequests().size() + twin->httpRequests().size(), 2u);
}

} // namespace
} // namespace vantrel
