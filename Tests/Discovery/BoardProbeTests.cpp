// The status probe against the printer emulator's HTTP side on loopback, and
// against small servers of the test's own that misbehave on purpose.
#include "Base/UserAgent.h"
#include "Discovery/BoardProbe.h"
#include "Discovery/SocketBox.h"
#include "Runtime/CancellationError.h"
#include "Runtime/Task.h"
#include "Support/LogCapture.h"
#include "Support/PrinterEmulator.h"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vantrel {
namespace {

using test::PrinterEmulator;

// A generous limit for probes that are expected to end by themselves, so a slow machine doesn't
// turn an answer into a time-out.
constexpr int probeTimeoutMs = 5000;

// Builds the status record the emulator serves. The address is left out when empty and goes
// through the JSON library otherwise, because a test passes one with a line break that must be
// escaped. Serial and firmware are inserted as they are, so they must not contain quotes or
// backslashes.
std::string status(const std::string& serial, const std::string& firmware = "2.4.1",
                   const std::string& ip = "") {
    std::string json = R"({"sn":")" + serial + R"(","fw":")" + firmware + R"(","host":"vantrel-1234.local")";
    if (!ip.empty())
        json += R"(,"ip":)" + nlohmann::json(ip).dump();
    return json + "}";
}

TEST(BoardProbe, PrinterAnswersWithItsRecord) {
    PrinterEmulator printer;
    printer.setStatusJson(status("A1B2C3D4E5F6"));
    const int port = printer.listenHttp();
    Agent::setUserAgent("VANTREL-Driver-Test/9");

    auto info = BoardProbe::probe("127.0.0.1", probeTimeoutMs, port);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->serial, "A1B2C3D4E5F6");
    EXPECT_EQ(info->ip, "127.0.0.1"); // not reported: the probed address
    EXPECT_EQ(info->host, "vantrel-1234.local");
    // The request as the printer expects it: no port in Host, no other headers.
    ASSERT_EQ(printer.httpRequests().size(), 1u);
    // The whole request is compared as text, so the order of the headers counts too.
    EXPECT_EQ(printer.httpRequests()[0], "GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                         "User-Agent: VANTREL-Driver-Test/9\r\n\r\n");
}

TEST(BoardProbe, TheAddressIsTheOneThatAnsweredNeverTheOneReported) {
    PrinterEmulator printer;
    const int port = printer.listenHttp();
    test::LogCapture log;
    // Another address, a name, and a forged log line: none is taken, each is logged once, escaped.
    for (const std::string reported :
         {"192.0.2.7", "printer.example", "10.0.0.1\n2026-12-16 10:00:00.000 E x"}) {
        SCOPED_TRACE(reported);
        printer.setStatusJson(status("A1B2C3D4E5F6", "2.4.1", reported));
        // Three probes with the same reported address must leave one log line between them, so the
        // warning is tied to the address and not to the probe.
        for (int i = 0; i < 3; ++i) {
            auto info = BoardProbe::probe("127.0.0.1", probeTimeoutMs, port);
            ASSERT_TRUE(info.has_value());
            EXPECT_EQ(info->ip, "127.0.0.1");
        }
        // The comparison with a one-element vector checks both the text and that the line occurs
        // once.
        EXPECT_EQ(log.starting("W discovery: 127.0.0.1 reports the address \"" + Log::escaped(reported) +
                               "\" - the address that answered is used"),
                  std::vector<std::string>(1, "W discovery: 127.0.0.1 reports the address \"" +
                                                  Log::escaped(reported) +
                                                  "\" - the address that answered is used"));
    }
    printer.setStatusJson(status("A1B2C3D4E5F6", "2.4.1", "127.0.0.1")); // its own address: nothing to say
    EXPECT_TRUE(BoardProbe::probe("127.0.0.1", probeTimeoutMs, port).has_value());
    // One line for each of the three foreign addresses; the last probe, which reports the address
    // it was reached at, adds none.
    EXPECT_EQ(log.lines().size(), 3u);
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST(BoardProbe, AnswersThatAreNotAPrinterGiveNothing) {
    PrinterEmulator printer;
    const int port = printer.listenHttp();
    // The status and found defaults describe a plain 200 answer that is refused.
    struct Row {
        const char* what;
        std::string json;
        int status = 200;
        bool found = false;
    };
    const std::vector<Row> rows = {
        {"a printer", status("0123456789AB"), 200, true},
        // The status record keeps serials in upper case, so a lower-case one names the same printer.
        {"lower-case serial", status("0123456789ab"), 200, true},
        {"11 characters", status("0123456789A"), 200, false},
        {"13 characters", status("0123456789ABC"), 200, false},
        {"not hexadecimal", status("0123456789AG"), 200, false},
        {"no firmware", status("0123456789AB", ""), 200, false},
        {"not JSON", "<html>router</html>", 200, false},
        {"a JSON array", "[1,2]", 200, false},
        {"204", status("0123456789AB"), 204, false},
        {"404", status("0123456789AB"), 404, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        printer.setStatusJson(row.json);
        // The 204 and 404 rows carry a good record, so the status code alone must make the probe
        // refuse it.
        printer.options().httpStatus = row.status;
        auto info = BoardProbe::probe("127.0.0.1", probeTimeoutMs, port);
        EXPECT_EQ(info.has_value(), row.found);
        if (info) {
            EXPECT_EQ(info->serial, "0123456789AB");
        }
    }
}

// A listener of the test's own on 127.0.0.1; `serve` runs for each connection.
class Listener {
public:
    // The port is left at zero in the address, so the system picks a free one and getsockname
    // reads it back. The socket is listening before the thread starts, so a client can connect as
    // soon as the constructor returns.
    explicit Listener(std::function<void(int fd, const std::atomic<bool>& stop)> serve) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // One thread serves the connections in turn, and a serve that doesn't return holds up the
        // next accept. The thread keeps a pointer to this object, which must therefore outlive it.
        thread_ = std::thread([this, serve = std::move(serve)] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                // This is how the thread ends: the shutdown in the destructor makes a waiting
                // accept fail.
                if (c < 0)
                    return;
                // The descriptor is closed here after serve returns, so serve must not close it
                // itself.
                serve(c, stop_);
                ::close(c);
            }
        });
    }
    ~Listener() {
        // The order matters. The flag releases a serve that loops, the shutdown wakes a blocked
        // accept, and the join waits for the thread to leave. The descriptor is closed after that,
        // since its number could otherwise be reused while the thread still calls accept on it.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(BoardProbe, NobodyListeningGivesNothing) {
    int port = 0;
    {
        // The listener gets a free port and gives it up at the end of the block, so a connection
        // to that port should be refused.
        Listener closed([](int, const std::atomic<bool>&) {});
        port = closed.port();
    }
    EXPECT_FALSE(BoardProbe::probe("127.0.0.1", probeTimeoutMs, port).has_value());
    EXPECT_FALSE(BoardProbe::probe("no-such-host.invalid", probeTimeoutMs, port).has_value());
}

TEST(BoardProbe, TheWholeExchangeHasOneTimeLimit) {
    // Every single read gets a byte well within the time-out, but the answer never ends.
    Listener trickle([](int fd, const std::atomic<bool>& stop) {
        const std::string head = "HTTP/1.1 200 OK\r\n\r\n{\"sn\":\"0123456789AB\",\"fw\":\"1\",\"pad\":\"";
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        // A byte about every 20 ms keeps single reads from timing out, so the 300 ms limit has to
        // cover the whole exchange. MSG_NOSIGNAL turns the probe's hang-up into a failed send,
        // which ends the loop, instead of a signal that would end the process.
        while (!stop && ::send(fd, "x", 1, MSG_NOSIGNAL) == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    EXPECT_FALSE(BoardProbe::probe("127.0.0.1", 300, trickle.port()).has_value());
}

TEST(BoardProbe, ABodyOverTheCapGivesNothing) {
    Listener big([](int fd, const std::atomic<bool>&) {
        // The padding alone is as long as the cap, so the record around it takes the body over. It
        // is otherwise a valid record, which leaves the size as the reason to refuse it.
        std::string json = "{\"sn\":\"0123456789AB\",\"fw\":\"1\",\"pad\":\"" +
                           std::string(BoardProbe::maxBody, 'x') + "\"}";
        const std::string answer = "HTTP/1.1 200 OK\r\n\r\n" + json;
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char sink[256];
        // Reads until the probe closes its side. Closing with the request still unread could reset
        // the connection and destroy the answer before the probe has read it.
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    });
    EXPECT_FALSE(BoardProbe::probe("127.0.0.1", probeTimeoutMs, big.port()).has_value());
}

TEST(BoardProbe, AHeadOverTheCapGivesNothing) {
    // Many short header lines, each well within the line buffer, then a good record.
    Listener big([](int fd, const std::atomic<bool>&) {
        std::string answer = "HTTP/1.1 200 OK\r\n";
        // Stops at the first size above the cap, with 22 bytes added per line. The record after
        // the head is good, so a probe without a cap would find a printer here.
        while (answer.size() <= BoardProbe::maxHead)
            answer += "X-Filler: 0123456789\r\n";
        answer += "\r\n{\"sn\":\"0123456789AB\",\"fw\":\"1\"}";
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char sink[256];
        // Drains the request for the same reason as in the body test.
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    });
    EXPECT_FALSE(BoardProbe::probe("127.0.0.1", probeTimeoutMs, big.port()).has_value());
}

TEST(BoardProbe, CancellingWhileBlockedClosesTheSocketAtOnce) {
    PrinterEmulator silent;
    silent.options().httpSilent = true;
    auto gauge = std::make_shared<PrinterEmulator::HttpGauge>();
    // The gauge is handed over before listening starts, so the first connection is already
    // counted.
    silent.countHttp(gauge);
    const int port = silent.listenHttp();

    // A time-out far beyond the test's own limit: only the cancel can end this probe.
    auto task = Task::spawn([port] { return BoardProbe::probe("127.0.0.1", 24 * 3600 * 1000, port); });
    // Once the request has arrived, the probe has connected and sent it, and it can only be
    // waiting for the answer. Cancelling earlier would test another path.
    ASSERT_TRUE(silent.waitUntil([&] { return silent.httpRequests().size() == 1; }));
    task.cancel();
    // A cancelled probe gives an empty result through the task, the same as when no printer is
    // found.
    EXPECT_FALSE(task.value().has_value());
    // The emulator sees the connection end.
    ASSERT_TRUE(silent.waitUntil([&] {
        std::lock_guard lock(gauge->mutex);
        return gauge->open == 0;
    }));
}

TEST(BoardProbe, CancelledTaskProbesNothing) {
    PrinterEmulator printer;
    printer.setStatusJson(status("0123456789AB"));
    const int port = printer.listenHttp();
    auto stop = Task::newStopSource();
    // The stop is requested before the task is spawned, so the probe begins in a cancelled task.
    stop.request_stop();
    auto task = Task::spawn([port] { return BoardProbe::probe("127.0.0.1", probeTimeoutMs, port); }, stop);
    EXPECT_FALSE(task.value().has_value());
    // The emulator may have seen no connection or an empty one; an actual request text would mean
    // that the probe went on after the cancel.
    for (const std::string& request : printer.httpRequests())
        EXPECT_EQ(request, ""); // at most a connection that was closed unused
}

TEST(SocketBox, CancelBeforeSetClosesTheFreshSocket) {
    PrinterEmulator printer;
    const int port = printer.listenHttp();
    SocketBox box;
    box.cancel();
    auto socket = std::make_shared<TcpSocket>("127.0.0.1", port, probeTimeoutMs);
    // The box remembers a cancel that came before there was a socket. A set that arrives later
    // closes the socket and throws, so a cancel that falls between connecting and storing isn't
    // lost.
    EXPECT_THROW(box.set(socket), CancellationError);
    EXPECT_TRUE(socket->isClosed());
    box.cancel(); // harmless when repeated
}

TEST(SocketBox, CancelAfterSetClosesTheStoredSocket) {
    PrinterEmulator printer;
    const int port = printer.listenHttp();
    SocketBox box;
    auto socket = std::make_shared<TcpSocket>("127.0.0.1", port, probeTimeoutMs);
    box.set(socket);
    // Storing alone leaves the socket open, which shows that the close seen below comes from the
    // cancel.
    EXPECT_FALSE(socket->isClosed());
    box.cancel();
    EXPECT_TRUE(socket->isClosed());
    EXPECT_TRUE(box.canceled());
}

} // namespace
} // namespace vantrel
