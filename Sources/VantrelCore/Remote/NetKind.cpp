/*
 * Sorts the computer's network into a short text and keeps the last result. The poller thread and
 * direct calls both go through `refresh`, which asks the source and passes its list to `kindOf`;
 * `lock_` guards just the stored text.
 */
#include "Remote/NetKind.h"

#include "Runtime/Clock.h"

#include <fstream>
#include <ifaddrs.h>
#include <map>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace vantrel {

NetKind::~NetKind() {
    if (poller_.joinable()) {
        poller_.request_stop();
        poller_.join();
    }
}

std::string NetKind::kind() const {
    std::lock_guard guard(lock_);
    return kind_;
}

void NetKind::refresh() {
    // The source runs before the lock is taken, so `kind()` does not wait while interfaces are
    // read.
    std::string now = kindOf(source_());
    std::lock_guard guard(lock_);
    kind_ = std::move(now);
}

void NetKind::start(std::int64_t everyMs, std::shared_ptr<Clock> clock) {
    if (poller_.joinable())
        return;
    refresh();
    poller_ = std::jthread(
        [this, everyMs, clock = clock ? std::move(clock) : Clock::current()](const std::stop_token& stop) {
            while (clock->waitFor(everyMs, stop))
                refresh();
        });
}

// A usable wireless interface ends the search. Otherwise one Ethernet interface is enough:
// Ethernet plus a tunnel gives "ethernet", a tunnel alone "other".
std::string NetKind::kindOf(const std::vector<Interface>& interfaces) {
    bool usable = false, ethernet = false;
    for (const auto& i : interfaces) {
        if (!i.up || i.loopback || !i.hasAddress)
            continue;
        if (i.wireless)
            return "wifi";
        usable = true;
        ethernet = ethernet || i.ethernet;
    }
    return !usable ? "" : ethernet ? "ethernet" : "other";
}

std::vector<NetKind::Interface> NetKind::systemInterfaces() {
    std::map<std::string, Interface> byName;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    // One name can come several times, once per address, so entries are merged by name.
    // `hasAddress` is set but not cleared, which lets a link-level entry follow an IPv4 one.
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_name == nullptr)
            continue;
        Interface& i = byName[a->ifa_name];
        i.name = a->ifa_name;
        i.up = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
        i.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        if (a->ifa_addr != nullptr &&
            (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6))
            i.hasAddress = true;
    }
    ::freeifaddrs(list);
    std::vector<Interface> out;
    for (auto& [name, i] : byName) {
        const std::string sys = "/sys/class/net/" + name;
        struct stat st {};
        i.wireless =
            ::stat((sys + "/wireless").c_str(), &st) == 0 || ::stat((sys + "/phy80211").c_str(), &st) == 0;
        int type = 0;
        // A file that cannot be opened leaves `type` at 0, hence not Ethernet.
        std::ifstream(sys + "/type") >> type;
        i.ethernet = type == 1;
        out.push_back(i);
    }
    return out;
}

} // namespace vantrel
