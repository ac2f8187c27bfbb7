/*
 * Checks a parser of the kernel's TCP socket listing in two ways: against fixed text, and against
 * the live table while one loopback connection is opened, accepted and closed. Lookups take the
 * local address first and the remote one second, so the two ends of a connection are found
 * separately. The live test depends on its order of steps, because the inode it expects changes
 * with who holds the socket.
 */
#include "SpoolWire/LoopbackAddress.h"
#include "SpoolWire/TcpSocketTable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vantrel;

namespace {

sockaddr_in nameOf(int fd, bool peer = false) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length)
         : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return a;
}

// Closes the descriptor at scope exit, so an ASSERT that leaves the test early leaks no socket. A
// negative value means there is nothing to close.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

TEST(TcpSocketTable, ParsesKernelLinesAndSkipsTheRest) {
    const auto table = TcpSocketTable::parse(
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:E507 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0 "
        "100 0 0 10 0\n"
        "   1: 0100007F:9C40 0100007F:E507 01 00000000:00000000 00:00000000 00000000     7        0 0 1 0 20 "
        "4 30 10 -1\n"
        "   2: garbage\n"
        "   3: 0100007F:XYZ 0100007F:E507 01 00000000:00000000 00:00000000 00000000     7        0 0\n");
    // Row 2 has no fields to read and row 3 has a port that is not hexadecimal, which leaves two
    // of the four rows. E507 is 14*4096 + 5*256 + 7 = 58631, and 9C40 is 40000.
    ASSERT_EQ(table.entries().size(), 2u);
    const auto& listener = table.entries()[0];
    EXPECT_EQ(listener.localAddress, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(listener.localPort, 58631);
    EXPECT_EQ(listener.state, TcpSocketTable::listen);
    EXPECT_EQ(listener.uid, 1000u);
    EXPECT_EQ(listener.inode, 4242u);
    const auto* client = table.find(loopbackAddress(40000), loopbackAddress(58631));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->uid, 7u);
    EXPECT_EQ(client->state, TcpSocketTable::established);
    EXPECT_EQ(table.find(loopbackAddress(58631), loopbackAddress(40000)), nullptr);
}

TEST(TcpSocketTable, FindsTheOwnersOfRealLoopbackSockets) {
    Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto any = loopbackAddress(0);
    // Port 0 lets the kernel pick a free port, so the real one must be read back with nameOf
    // before connecting.
    ASSERT_EQ(bind(listener.fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(listener.fd, 4), 0);
    const auto server = nameOf(listener.fd);

    Fd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect(client.fd, reinterpret_cast<const sockaddr*>(&server), sizeof server), 0);
    const auto clientName = nameOf(client.fd);

    // Before accept the server's end exists, carries the listener's owner,
    // and no process holds it yet.
    auto table = TcpSocketTable::read();
    ASSERT_TRUE(table);
    const auto* pending = table->find(server, clientName);
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->uid, geteuid());
    EXPECT_EQ(pending->state, TcpSocketTable::established);
    EXPECT_EQ(pending->inode, 0u);

    Fd accepted(accept(listener.fd, nullptr, nullptr));
    ASSERT_GE(accepted.fd, 0);
    table = TcpSocketTable::read();
    ASSERT_TRUE(table);
    const auto* mine = table->find(clientName, server);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->uid, geteuid());
    EXPECT_NE(mine->inode, 0u);
    const auto* theirs = table->find(server, clientName);
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs->inode, 0u);

    // Once the client lets go, its end is no longer held by any process.
    close(client.fd);
    // Keeps the destructor from closing this number again, when it may already belong to another
    // descriptor.
    client.fd = -1;
    table = TcpSocketTable::read();
    ASSERT_TRUE(table);
    const auto* gone = table->find(clientName, server);
    // The kernel may have dropped the entry or may keep it while the connection winds down, so
    // both outcomes pass.
    if (gone) {
        EXPECT_EQ(gone->inode, 0u);
    }

    EXPECT_FALSE(TcpSocketTable::read("/nonexistent/tcp"));
}
