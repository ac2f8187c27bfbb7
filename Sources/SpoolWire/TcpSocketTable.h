// The kernel's table of IPv4 TCP sockets (/proc/net/tcp), read to learn which
// local user owns the other end of a loopback connection. TCP has no peer
// credentials of its own, so both ends of the spool connection look here.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vantrel {

struct TcpSocketEntry {
    std::uint32_t localAddress = 0; // as in in_addr::s_addr
    std::uint16_t localPort = 0;    // host byte order
    std::uint32_t remoteAddress = 0;
    std::uint16_t remotePort = 0;
    int state = 0; // TcpSocketTable::established, ::listen, ...
    uid_t uid = 0;
    // 0 when no process holds the socket any more (closed, or not yet accepted).
    std::uint64_t inode = 0;
};

// Who holds one end of a connection, as far as the socket table tells.
struct SocketOwner {
    enum class Found {
        user,      // `uid` holds it
        nobody,    // no such socket, or no process holds it any more
        unreadable // the table could not be read
    };
    Found found = Found::nobody;
    uid_t uid = 0;

    static SocketOwner of(uid_t user) { return {Found::user, user}; }
    bool is(uid_t user) const { return found == Found::user && uid == user; }
    bool operator==(const SocketOwner&) const = default;
};

class TcpSocketTable {
public:
    static constexpr int established = 0x01;
    static constexpr int listen = 0x0a;
    static constexpr const char* defaultPath = "/proc/net/tcp";

    // Parses the table's text; lines that do not read as sockets are skipped.
    static TcpSocketTable parse(std::string_view text);
    // Reads and parses the table; nothing when the file cannot be read.
    static std::optional<TcpSocketTable> read(const std::string& path = defaultPath);

    const std::vector<TcpSocketEntry>& entries() const { return entries_; }

    // The socket whose own end is `local` and whose peer is `remote`.
    const TcpSocketEntry* find(const sockaddr_in& local, const sockaddr_in& remote) const;

private:
    std::vector<TcpSocketEntry> entries_;
};

} // namespace vantrel
