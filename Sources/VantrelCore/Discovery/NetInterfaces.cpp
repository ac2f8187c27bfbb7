/*
 * Turns the linked list from getifaddrs into NetInterface values, one per IPv4 address, so an
 * interface with two addresses appears twice. A failed query gives an empty list, the same as
 * finding no interface. Interfaces that are down or loopback are kept and only flagged.
 */
#include "Discovery/NetInterfaces.h"

#include <arpa/inet.h>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdexcept>

namespace vantrel {

std::vector<NetInterface> NetInterfaces::system() {
    // Read only; nothing in the process sets it after start.
    const char* forbidden = std::getenv("VANTREL_NO_REAL_NETWORK"); // NOLINT(concurrency-mt-unsafe)
    // Set but empty counts as unset.
    if (forbidden && *forbidden)
        throw std::logic_error("the real network interfaces are not for tests; inject a list");
    std::vector<NetInterface> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // Either pointer can be null, and the casts below hold only for AF_INET.
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET)
            continue;
        NetInterface entry;
        entry.name = i->ifa_name ? i->ifa_name : "";
        const auto* address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        const auto* mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask);
        std::memcpy(entry.address.data(), &address->sin_addr.s_addr, 4);
        entry.prefix = std::popcount(static_cast<std::uint32_t>(ntohl(mask->sin_addr.s_addr)));
        entry.up = (i->ifa_flags & IFF_UP) != 0;
        entry.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        out.push_back(std::move(entry));
    }
    // Names and addresses are copied by now, so no entry points into the freed list.
    freeifaddrs(list);
    return out;
}

} // namespace vantrel
