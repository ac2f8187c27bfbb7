/*
 * Checks a blocking TCP client socket against real kernel sockets on loopback, from connecting
 * through reads, writes and time-outs to closing. Listener provides the server end, and tests that
 * need the peer accept it themselves and close the raw descriptor by hand. The kernel completes a
 * connect from the listen queue, so one thread can connect first and accept afterwards. Failures
 * are compared as text through errorText, which gives "no error" when nothing was thrown.
 */
#include "Base/Error.h"
#include "Support/ErrorText.h"
#include "Vtl/TcpSocket.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// A listening socket on 127.0.0.1 with an ephemeral port.
struct Listener {
    int fd = -1;
    int port = 0;

    explicit Listener(int backlog = 8) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 here, which makes the kernel pick a free one; getsockname below
        // reads the choice back into the same structure.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, backlog);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { stop(); }
    void stop() {
        if (fd >= 0)
            ::close(fd);
        // Makes a second stop, or the destructor after a stop, do nothing instead of closing a
        // descriptor number that may have been reused.
        fd = -1;
    }
    int accept() { return ::accept(fd, nullptr, nullptr); }
};

// A port on 127.0.0.1 where nothing listens.
int deadPort() {
    Listener l;
    // The number is copied out before the destructor closes the listener, so the caller gets a
    // port that was just given up.
    return l.port;
}

} // namespace

TEST(TcpSocket, ConnectsToAddressLiteralsOnlyNeverToNames) {
    Listener l;
    TcpSocket byAddress("127.0.0.1", l.port, 2000);
    EXPECT_EQ(byAddress.localAddress(), "127.0.0.1");
    // Whatever is not a dotted IPv4 literal is refused before anything is sent: a
    // name (which the name service would resolve), the short and padded forms that
    // other readers take, IPv6, an embedded NUL.
    for (const std::string& host :
         std::vector<std::string>{"localhost", "127.1", "0x7f.0.0.1", " 127.0.0.1", "127.0.0.1 ",
                                  "127.0.0.1.", "::1", "", std::string("127.0.0.1\0x", 11)}) {
        // The last entry needs its explicit length: nine characters, the NUL and the x make 11.
        // Built from the bare literal, it would end at the NUL and become the valid address.
        SCOPED_TRACE(host);
        EXPECT_FALSE(TcpSocket::isAddress(host));
        EXPECT_TRUE(test::errorText<TransportError>([&] {
                        TcpSocket(host, l.port, 1000);
                    }).starts_with("not an IPv4 address: "));
    }
    EXPECT_TRUE(TcpSocket::isAddress("192.0.2.255"));
    // Only the literal reached the listener.
    fcntl(l.fd, F_SETFL, fcntl(l.fd, F_GETFL) | O_NONBLOCK);
    // Exactly one connection may be queued. The second accept has to fail at once, which needs the
    // non-blocking mode set above; a blocking listener would hang the test here.
    const int first = l.accept();
    EXPECT_GE(first, 0);
    EXPECT_LT(l.accept(), 0);
    ::close(first);
}

TEST(TcpSocket, ConnectFailuresSayWhatFailed) {
    int port = deadPort();
    std::string refused = test::errorText<TransportError>([&] { TcpSocket("127.0.0.1", port, 1000); });
    std::string where = "connect to 127.0.0.1:" + std::to_string(port);
    // The error number may or may not be part of the text; 111 is ECONNREFUSED on Linux.
    EXPECT_TRUE(refused == where + " failed" || refused == where + " failed (111)") << refused;
}

TEST(TcpSocket, ConnectTimesOutOnAFullBacklog) {
    // A listener that never accepts, with its queue filled: the kernel drops further SYNs.
    Listener l(0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so that a filler which finds the queue full does not hold up the test
        // itself.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(l.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    // Lets the fillers' handshakes take up the queue before the timed connect starts.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(test::errorText<TransportError>([&] { TcpSocket("127.0.0.1", l.port, 300); }),
              "connect to 127.0.0.1:" + std::to_string(l.port) + " timed out");
    for (int fd : fillers)
        ::close(fd);
}

TEST(TcpSocket, AConnectLimitOfZeroOrLessMeansNoLimit) {
    Listener l;
    for (int limit : {0, -5}) {
        TcpSocket socket("127.0.0.1", l.port, limit);
        EXPECT_FALSE(socket.isClosed()) << limit;
    }
}

TEST(TcpSocket, PortsOutsideTheRangeAreRefused) {
    Listener l;
    // Cut to 16 bits, the first would reach the listener.
    for (int port : {l.port + 65536, -1, 99999}) {
        // For a listener on port 40000 the first value is 105536, whose low 16 bits are 40000
        // again. The message has to name the number as it was passed.
        EXPECT_EQ(test::errorText<TransportError>([&] { TcpSocket("127.0.0.1", port, 1000); }),
                  "connect to 127.0.0.1:" + std::to_string(port) + " failed (the port lies outside 0-65535)");
    }
}

TEST(TcpSocket, TheWriteTimeoutIsPerSendSoAMovingWriteGoesOn) {
    // The peer reads 128 KiB every 50 ms: the whole write takes about 3.2 s, twice
    // the 1.5 s time-out, but no single send waits anywhere near that long (the
    // margin keeps a loaded machine, which can hold the reader back for a second,
    // from failing it).
    Listener l;
    // Set on the listener before the connect, because the accepted socket inherits it. A small
    // receive buffer keeps the write dependent on the reader's pace.
    int small = 64 * 1024;
    setsockopt(l.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    TcpSocket socket("127.0.0.1", l.port, 1000);
    socket.setWriteTimeout(1500);
    int peer = l.accept();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<std::uint8_t> buf(128 * 1024);
        std::size_t total = 0;
        // The shift binds tighter than the comparison, so the limit is 8 MiB, reached in 64 rounds
        // of 128 KiB.
        while (total < 8u << 20) {
            std::this_thread::sleep_for(50ms);
            std::size_t got = 0;
            // recv may return less than was asked for. Filling the whole block before the next
            // pause keeps the rate at 128 KiB per 50 ms, however the data is split.
            while (got < buf.size() && total + got < 8u << 20) {
                ssize_t n = ::recv(peer, buf.data() + got, buf.size() - got, 0);
                // An early end or an error leaves done false, which the test checks after the
                // join.
                if (n <= 0)
                    return;
                got += static_cast<std::size_t>(n);
            }
            total += got;
        }
        done = true;
    });
    std::string text = test::errorText<TransportError>([&] { socket.write(Bytes(8u << 20, 0x5A)); });
    if (text != "no error")
        socket.close(); // frees the reader
    // The thread uses peer and done, so it has to be over before done is judged and peer is
    // closed.
    reader.join();
    EXPECT_EQ(text, "no error");
    EXPECT_TRUE(done);
    ::close(peer);
}

TEST(TcpSocket, ReadsWhatThePeerSendsAndZeroWhenItCloses) {
    Listener l;
    TcpSocket s("127.0.0.1", l.port, 2000);
    int peer = l.accept();
    s.write(std::string_view("ping"));
    char got[4];
    ASSERT_EQ(::read(peer, got, 4), 4);
    ::write(peer, "pong", 4);
    std::uint8_t buf[16];
    std::size_t have = 0;
    // TCP keeps no message boundaries, so the four bytes may arrive over several reads.
    while (have < 4)
        have += s.read(buf + have, sizeof buf - have);
    EXPECT_EQ(std::string(buf, buf + 4), "pong");
    ::close(peer);
    EXPECT_EQ(s.read(buf, sizeof buf), 0u);
}

TEST(TcpSocket, ReadTimeoutLeavesTheSocketUsable) {
    Listener l;
    TcpSocket s("127.0.0.1", l.port, 2000);
    int peer = l.accept();
    s.setReadTimeout(100);
    std::uint8_t buf[8];
    EXPECT_EQ(test::errorText<TimeoutError>([&] { s.read(buf, sizeof buf); }), "timed out");
    ::write(peer, "x", 1);
    // The timed-out read neither closed the socket nor lost its place in the stream: the byte sent
    // afterwards still arrives.
    EXPECT_EQ(s.read(buf, sizeof buf), 1u);
    ::close(peer);
}

TEST(TcpSocket, SignalsDoNotBreakAWaitingRead) {
    struct sigaction quiet {};
    // An empty handler, since the default action would end the process and an ignored signal would
    // not interrupt the wait.
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    struct sigaction previous {};
    sigaction(SIGUSR1, &quiet, &previous); // no SA_RESTART: waits see EINTR

    Listener l;
    TcpSocket s("127.0.0.1", l.port, 2000);
    int peer = l.accept();
    s.setReadTimeout(5000);
    // Hands over the reader's thread id, so that pthread_kill interrupts that very thread.
    std::promise<pthread_t> reader;
    auto result = std::async(std::launch::async, [&] {
        reader.set_value(pthread_self());
        std::uint8_t buf[8];
        return s.read(buf, sizeof buf);
    });
    pthread_t t = reader.get_future().get();
    // Five signals over about 100 ms, far below the 5 s time-out. The read has to resume after
    // each interruption and still return the three bytes.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(20ms);
        pthread_kill(t, SIGUSR1);
    }
    ::write(peer, "abc", 3);
    EXPECT_EQ(result.get(), 3u);
    ::close(peer);
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST(TcpSocket, WritingToAClosedPeerFailsWithoutSigpipe) {
    Listener l;
    TcpSocket s("127.0.0.1", l.port, 2000);
    ::close(l.accept());
    // The first writes can still succeed, because the kernel buffers them until the peer's reset
    // comes in. Up to 100 chunks of 64 KiB are therefore tried until one fails.
    Bytes chunk(64 * 1024, 1);
    std::string text = test::errorText<TransportError>([&] {
        for (int i = 0; i < 100; ++i)
            s.write(chunk);
    });
    EXPECT_EQ(text, "write failed");
}

TEST(TcpSocket, CloseIsFinalAndIdempotent) {
    Listener l;
    TcpSocket s("127.0.0.1", l.port, 2000);
    int peer = l.accept();
    s.close();
    s.close();
    EXPECT_TRUE(s.isClosed());
    std::uint8_t buf[4];
    EXPECT_EQ(test::errorText<TransportError>([&] { s.read(buf, 4); }), "socket closed");
    EXPECT_EQ(test::errorText<TransportError>([&] { s.write(Bytes{1}); }), "socket closed");
    // An empty write has nothing to send and does not fail, even on a closed socket.
    EXPECT_EQ(test::errorText<TransportError>([&] { s.write(Bytes{}); }), "no error");
    ::close(peer);
}

TEST(TcpSocket, CloseFromAnotherThreadWakesABlockedRead) {
    Listener l;
    for (int round = 0; round < 20; ++round) {
        TcpSocket s("127.0.0.1", l.port, 2000);
        int peer = l.accept();
        auto reading = std::async(std::launch::async, [&] {
            std::uint8_t buf[8];
            return test::errorText<TransportError>([&] {
                std::size_t n = s.read(buf, sizeof buf);
                if (n != 0)
                    throw std::runtime_error("data");
            });
        });
        // Pauses of 0, 1 and 2 ms in turn vary whether the close comes before the read or during
        // it. That is why a plain end of stream and "socket closed" are both accepted.
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
        s.close();
        std::string text = reading.get();
        EXPECT_TRUE(text == "no error" || text == "socket closed") << text;
        ::close(peer);
    }
}
