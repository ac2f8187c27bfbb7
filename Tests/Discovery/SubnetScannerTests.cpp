// The subnet sweep's pure parts and its bookkeeping, with a probe of the test's own.
#include "Discovery/NetInterfaces.h"
#include "Discovery/SubnetScanner.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vantrel {
namespace {

using Address = std::vector<std::uint8_t>;

// Checks how local addresses become a list of hosts to ask, and how scan() asks them and merges
// the answers. The address functions are called with fixed input. scan() gets a lambda as its
// probe, which lets the tests count calls and overlaps without a network. The parallelism setting
// is static and shared, so the tests that change it set it back to 64 before they end.
TEST(SubnetScanner, Candidates) {
    auto c24 = SubnetScanner::candidates({192, 168, 1, 10}, 24);
    // 256 addresses less the network address, the broadcast address and its own leave 253.
    ASSERT_EQ(c24.size(), 253u);
    EXPECT_EQ(c24.front(), "192.168.1.1");
    EXPECT_EQ(c24[8], "192.168.1.9");
    EXPECT_EQ(c24[9], "192.168.1.11"); // its own address left out, numeric order
    EXPECT_EQ(c24.back(), "192.168.1.254");

    auto c8 = SubnetScanner::candidates({10, 0, 5, 7}, 8); // a /8 is held to the /24 around it
    ASSERT_EQ(c8.size(), 253u);
    EXPECT_EQ(c8.front(), "10.0.5.1");
    EXPECT_EQ(c8.back(), "10.0.5.254");

    // The /30 block is .8 to .11. Without its two ends and its own .10, only .9 is left.
    EXPECT_EQ(SubnetScanner::candidates({192, 168, 1, 10}, 30), std::vector<std::string>{"192.168.1.9"});
    // Prefixes of 31 and 32 leave no other host to ask, and 40 is no valid IPv4 prefix. All give
    // an empty list, not an error.
    EXPECT_TRUE(SubnetScanner::candidates({192, 168, 1, 10}, 31).empty());
    EXPECT_TRUE(SubnetScanner::candidates({192, 168, 1, 10}, 32).empty());
    EXPECT_TRUE(SubnetScanner::candidates({192, 168, 1, 10}, 40).empty());
    // The lower half runs from .0 to .127: 126 usable addresses, less its own.
    EXPECT_EQ(SubnetScanner::candidates({192, 168, 1, 10}, 25).size(), 125u);
    // Only addresses of four bytes are handled. Three bytes, or the sixteen of an IPv6 address,
    // give nothing.
    EXPECT_TRUE(SubnetScanner::candidates({192, 168, 1}, 24).empty());
    EXPECT_TRUE(SubnetScanner::candidates(Address(16, 1), 24).empty());
    // This block ends at the highest 32-bit address, where a counter that ran past the end would
    // wrap to 0.
    EXPECT_EQ(SubnetScanner::candidates({255, 255, 255, 10}, 24).back(), "255.255.255.254");
}

TEST(SubnetScanner, LinkLocal) {
    EXPECT_TRUE(SubnetScanner::isApipa({169, 254, 3, 4}));
    EXPECT_FALSE(SubnetScanner::isApipa({169, 253, 3, 4}));
    // The first two bytes match, but the length is wrong, so the prefix alone does not decide.
    EXPECT_FALSE(SubnetScanner::isApipa({169, 254, 3}));
    EXPECT_FALSE(SubnetScanner::isApipa(Address(16, 0)));
}

TEST(SubnetScanner, HostsOfInterfaces) {
    // Made-up interfaces: the test never looks at the machine's own.
    const std::vector<NetInterface> interfaces = {
        {"lo", {127, 0, 0, 1}, 8, true, true},
        {"wlan0", {192, 168, 4, 20}, 24, true, false},
        {"eth0", {10, 1, 2, 3}, 30, true, false},
        {"eth1", {169, 254, 9, 9}, 16, true, false},
        {"eth2", {10, 9, 9, 9}, 24, false, false},
        {"eth3", {192, 168, 40, 2}, 30, true, false}, // 192.168.40 is not 192.168.4
    };
    const auto hosts = SubnetScanner::hostsOf(interfaces);
    ASSERT_EQ(hosts.size(), 1u + 253u + 2u + 1u);
    EXPECT_EQ(hosts.front(), "192.168.4.1");
    EXPECT_EQ(hosts[1], "192.168.4.1"); // also a candidate; the scan probes it once
    EXPECT_EQ(hosts[254], "10.1.2.1");
    EXPECT_EQ(hosts[255], "10.1.2.2");
    EXPECT_EQ(hosts[256], "192.168.40.1");
}

TEST(SubnetScanner, TheRealInterfacesAreOutOfReachOfTests) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the test runs alone in its process
    ASSERT_NE(std::getenv("VANTREL_NO_REAL_NETWORK"), nullptr) << "run the tests through ctest";
    EXPECT_THROW(NetInterfaces::system(), std::logic_error);
}

BoardInfo board(const std::string& serial, const std::string& name) {
    BoardInfo b;
    b.serial = serial;
    b.firmware = "1.0";
    b.name = name;
    return b;
}

TEST(SubnetScanner, OneRecordPerSerialOrderedBySerial) {
    const std::map<std::string, BoardInfo> answers = {
        {"10.0.0.2", board("BBBBBBBBBBBB", "first B")},
        {"10.0.0.10", board("AAAAAAAAAAAA", "A")},
        {"10.0.0.3", board("BBBBBBBBBBBB", "second B")},
    };
    std::mutex mutex;
    std::map<std::string, int> probed;
    auto probe = [&](const std::string& host, int timeoutMs, int port) -> std::optional<BoardInfo> {
        EXPECT_EQ(timeoutMs, 400);
        EXPECT_EQ(port, 8080);
        std::lock_guard lock(mutex);
        ++probed[host];
        auto it = answers.find(host);
        return it == answers.end() ? std::nullopt : std::optional(it->second);
    };
    // The hosts are passed in with .3 ahead of .2, so "first B" can only win if scan() sorts them.
    // The order is that of text, which puts .10 before .2.
    SubnetScanner::parallelism = 1; // answers in host order: 10.0.0.10, .2, .3, .4
    std::vector<std::string> calls;
    const auto callingThread = std::this_thread::get_id();
    const auto result = SubnetScanner::scan(
        {"10.0.0.3", "10.0.0.2", "10.0.0.10", "10.0.0.2", "10.0.0.4"}, 8080,
        [&](const BoardInfo& b) {
            // Found printers are reported on the thread that called scan(), which is why calls is
            // filled without the mutex.
            EXPECT_EQ(std::this_thread::get_id(), callingThread);
            calls.push_back(b.name);
        },
        probe);
    SubnetScanner::parallelism = 64;

    EXPECT_EQ(probed, (std::map<std::string, int>{
                          {"10.0.0.10", 1}, {"10.0.0.2", 1}, {"10.0.0.3", 1}, {"10.0.0.4", 1}}));
    // The second B answers too but is not reported, because its serial is already known.
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "first B"}));
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].serial, "AAAAAAAAAAAA");
    EXPECT_EQ(result[1].name, "first B"); // the first answer of a serial wins
}

TEST(SubnetScanner, NothingToDo) {
    int probes = 0;
    auto probe = [&](const std::string&, int, int) -> std::optional<BoardInfo> {
        ++probes;
        return std::nullopt;
    };
    EXPECT_TRUE(SubnetScanner::scan({}, 80, {}, probe).empty());
    // With no workers allowed, the scan must return empty at once and not wait for probes that
    // nobody runs.
    SubnetScanner::parallelism = 0;
    EXPECT_TRUE(SubnetScanner::scan({"10.0.0.1"}, 80, {}, probe).empty());
    SubnetScanner::parallelism = 64;
    EXPECT_EQ(probes, 0);
}

TEST(SubnetScanner, NeverMoreThanParallelismAtOnce) {
    std::atomic<int> inFlight{0}, most{0};
    auto probe = [&](const std::string&, int, int) -> std::optional<BoardInfo> {
        const int now = ++inFlight;
        int seen = most.load();
        // Raises most to now unless it is already as high. A failed exchange reloads seen, so the
        // loop ends once another thread has stored a larger value.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Yields while still counted as in flight, which gives other probes a chance to overlap
        // with this one.
        std::this_thread::yield();
        --inFlight;
        return std::nullopt;
    };
    SubnetScanner::parallelism = 5;
    SubnetScanner::scan(SubnetScanner::candidates({10, 0, 0, 1}, 24), 80, {}, probe);
    SubnetScanner::parallelism = 64;
    EXPECT_LE(most.load(), 5);
    // Only the upper limit is certain. How many probes really overlap depends on the scheduler, so
    // the lower check asks for no more than one.
    EXPECT_GE(most.load(), 1);
}

} // namespace
} // namespace vantrel
