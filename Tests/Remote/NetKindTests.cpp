// The network kind from injected interfaces.
#include "Remote/NetKind.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using I = NetKind::Interface;

// Makes an interface that is no loopback. By default it is up and has an address, so a row spells
// these out only when one of them is missing.
I iface(const char* name, bool wireless, bool ethernet, bool up = true, bool address = true) {
    return I{name, up, false, address, wireless, ethernet};
}

TEST(NetKind, KindsOfInterfaceLists) {
    I lo{"lo", true, true, true, false, false};
    // Wireless wins over wired in either list order. The wlan0 rows set both flags, so wireless
    // has to be judged first. An interface that is down or has no address does not count.
    struct {
        std::vector<I> list;
        std::string kind;
    } rows[] = {
        {{}, ""},
        {{lo}, ""},
        {{lo, iface("wlan0", true, true), iface("eth0", false, true)}, "wifi"},
        {{iface("eth0", false, true), iface("wlan0", true, true)}, "wifi"},
        {{iface("eth0", false, true)}, "ethernet"},
        {{iface("wwan0", false, false)}, "other"},
        {{iface("wlan0", true, true, false), iface("eth0", false, true)}, "ethernet"},
        {{iface("wlan0", true, true, true, false)}, ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(NetKind::kindOf(row.list), row.kind);
}

TEST(NetKind, EmptyUntilReadThenFollowsTheSource) {
    std::vector<I> now{iface("eth0", false, true)};
    // The source reads the vector by reference, so later changes to it are seen, but only once
    // refresh is called.
    NetKind kind([&] { return now; });
    EXPECT_EQ(kind.kind(), "");
    kind.refresh();
    EXPECT_EQ(kind.kind(), "ethernet");
    now.clear();
    kind.refresh();
    EXPECT_EQ(kind.kind(), "");
}

TEST(NetKind, SystemInterfacesIncludeTheLoopback) {
    auto list = NetKind::systemInterfaces();
    bool loopback = false;
    for (const auto& i : list)
        loopback = loopback || i.loopback;
    EXPECT_TRUE(loopback);
}

} // namespace
} // namespace vantrel
