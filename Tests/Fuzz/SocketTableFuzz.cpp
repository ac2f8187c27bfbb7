// The kernel's TCP socket table (/proc/net/tcp) as text. Every socket it reads
// must be found again by its two ends; nothing may crash, hang or leak.
#include "SpoolWire/TcpSocketTable.h"

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <string_view>

using namespace vantrel;

namespace {

sockaddr_in socketEnd(std::uint32_t address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    return a;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const TcpSocketTable table =
        TcpSocketTable::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const TcpSocketEntry& entry : table.entries()) {
        const TcpSocketEntry* found = table.find(socketEnd(entry.localAddress, entry.localPort),
                                                 socketEnd(entry.remoteAddress, entry.remotePort));
        if (!found || found->localAddress != entry.localAddress || found->localPort != entry.localPort ||
            found->remoteAddress != entry.remoteAddress || found->remotePort != entry.remotePort)
            __builtin_trap();
    }
    return 0;
}
