// WebSocket pipes against python3-websockets doors of the relay emulator (TLS with
// the test CA): messages, ignored text, close codes, refused upgrades, the 1 MiB
// limit, back-pressure, certificate checks, and a Noise tunnel to the emulator's
// printer end (python3-dissononce) through an admitted device socket.
#include "Remote/Noise.h"
#include "Remote/RemoteWire.h"
#include "Remote/WsPipe.h"
#include "Support/RelayEmulator.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vantrel {
namespace {

using nlohmann::json;

// Runs real WebSocket pipes against a door of the relay emulator that each test starts for itself.
// Most doors play a script built here, step by step; the last two tests use a door that admits by
// ticket and carry a Noise session through it. connectIPv4 gives a pipe once the door has accepted
// and nothing if it refuses, while connectAny gives a pipe whose first event tells of the failure.
// Tests read events in order through next, and a closed event ends the sequence.
json scriptDoor(json script, const std::string& cert = "good") {
    return {{"name", "door"}, {"behaviour", "script"}, {"cert", cert}, {"script", std::move(script)}};
}

// Throws when nothing arrives in time, so a silent door fails the test instead of hanging it or
// leaving an empty result to be read.
WsEvent next(WsPipe& pipe) {
    auto e = pipe.take(20'000);
    if (!e)
        throw std::runtime_error("no event within 20 s");
    return *e;
}

std::string doorUrl(const test::RelayEmulator& relay, const std::string& host = "localhost") {
    return relay.url("door", "/device/abcdefgh234567zz?t=AAAA", "wss", host);
}

TEST(WsPipeIntegration, BinaryMessagesTextIgnoredThenTheCloseCode) {
    test::RelayEmulator relay(json{
        {"doors",
         {scriptDoor({{{"send", "0102"}}, {{"text", "ignored"}}, {{"sendSize", 3}}, {{"close", 4404}}})}}});
    auto pipe = WsPipe::connectIPv4(doorUrl(relay), 10'000, 4);
    ASSERT_TRUE(pipe);
    EXPECT_EQ(next(*pipe).bytes, (Bytes{1, 2}));
    EXPECT_EQ(next(*pipe).bytes, (Bytes{0, 0, 0}));
    // The close stays readable: each further take gives the same event again, so a late reader
    // still learns the code. A close by the door has a code and no error text.
    for (int i = 0; i < 2; ++i) {
        auto closed = next(*pipe);
        ASSERT_TRUE(closed.isClosed());
        EXPECT_EQ(closed.code, 4404);
        EXPECT_EQ(closed.errorText(), "");
    }
    EXPECT_FALSE(pipe->send({1}));
    // The recorded path lacks the "?t=AAAA" that the URL carried.
    EXPECT_EQ(relay.requests().at(0)["path"], "/device/abcdefgh234567zz");
}

TEST(WsPipeIntegration, ACloseWithoutStatusHasNoCode) {
    test::RelayEmulator relay(json{{"doors", {scriptDoor({{{"close", nullptr}}})}}});
    auto pipe = WsPipe::connectAny(doorUrl(relay, "127.0.0.1"));
    auto closed = next(*pipe);
    ASSERT_TRUE(closed.isClosed());
    // A close frame without a status shows as an absent code, not as 0 or a made-up number.
    EXPECT_FALSE(closed.code);
}

TEST(WsPipeIntegration, RefusedUpgradeGivesTheStatus) {
    test::RelayEmulator relay(
        json{{"doors", {{{"name", "door"}, {"behaviour", "refuse"}, {"status", 429}}}}});
    // The same refusal seen both ways: no pipe here, and below a pipe that is closed from the
    // start and holds the HTTP status in its error.
    EXPECT_FALSE(WsPipe::connectIPv4(doorUrl(relay), 10'000, 4));
    auto pipe = WsPipe::connectAny(doorUrl(relay));
    auto closed = next(*pipe);
    ASSERT_TRUE(closed.isClosed());
    EXPECT_FALSE(closed.code);
    EXPECT_EQ(closed.errorText(), "the door answered HTTP 429");
    // The error is an exception_ptr; rethrowing it is how a caller gets at the typed status. An
    // exception of another type would leave the test and fail it.
    try {
        std::rethrow_exception(closed.error);
    } catch (const WsRefusedError& e) {
        EXPECT_EQ(e.status(), 429);
    }
    // A scheme other than WebSocket's is a caller's mistake and throws at once, without a pipe or
    // an event.
    EXPECT_THROW(WsPipe::connectAny("https://localhost/x"), TransportError);
}

TEST(WsPipeIntegration, MessagesUpTo1MiBPassALargerOneEndsThePipe) {
    // 1 << 20 is 1,048,576 bytes, the largest message that passes; the second is one byte longer.
    test::RelayEmulator relay(
        json{{"doors", {scriptDoor({{{"sendSize", 1 << 20}}, {{"sendSize", (1 << 20) + 1}}})}}});
    auto pipe = WsPipe::connectIPv4(doorUrl(relay), 10'000, 4);
    ASSERT_TRUE(pipe);
    EXPECT_EQ(next(*pipe).bytes.size(), std::size_t(1) << 20);
    auto closed = next(*pipe);
    ASSERT_TRUE(closed.isClosed());
    // This end broke off, so there is an error text and no close code, the reverse of a close by
    // the door.
    EXPECT_FALSE(closed.code);
    EXPECT_NE(closed.errorText(), "");
}

TEST(WsPipeIntegration, QueuedCountsWhatTheDoorHasNotTakenYet) {
    const int count = 40;
    // 40 messages of 524,288 bytes make 20,971,520. The type is 64-bit so that the products below
    // are too.
    const std::int64_t size = std::int64_t{512} * 1024;
    test::RelayEmulator relay(
        json{{"doors", {scriptDoor({{{"holdMs", 1000}}, {{"recv", count}}, {{"close", 1000}}})}}});
    auto pipe = WsPipe::connectIPv4(doorUrl(relay), 10'000, 4);
    ASSERT_TRUE(pipe);
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(pipe->send(Bytes(std::size_t(size), std::uint8_t(i))));
    // The door reads nothing for a while: most of it must still wait.
    EXPECT_GT(pipe->queued(), size);
    EXPECT_LE(pipe->queued(), count * size);
    auto total = next(*pipe);
    ASSERT_EQ(total.bytes.size(), 8u);
    // The door reports the number of bytes it received as 8 little-endian bytes, so the loop
    // starts at the highest. Here 00 00 40 01 and four zeros give 1, then 1 * 256 + 64 = 320, then
    // 81,920, then 20,971,520.
    std::int64_t got = 0;
    for (int i = 7; i >= 0; --i)
        got = got * 256 + total.bytes[std::size_t(i)];
    EXPECT_EQ(got, count * size);
    EXPECT_EQ(pipe->queued(), 0);
}

TEST(WsPipeIntegration, AbortClosesHereOnce) {
    // The hold is far longer than the 20 s that next waits, so the close seen below comes from
    // abort and not from the door.
    test::RelayEmulator relay(json{{"doors", {scriptDoor({{{"holdMs", 60000}}})}}});
    auto pipe = WsPipe::connectIPv4(doorUrl(relay), 10'000, 4);
    ASSERT_TRUE(pipe);
    pipe->abort();
    // A second abort must neither fail nor change the event that readers get.
    pipe->abort();
    auto closed = next(*pipe);
    EXPECT_EQ(closed.errorText(), "closed here");
    EXPECT_EQ(next(*pipe).errorText(), "closed here");
    EXPECT_FALSE(pipe->send({1}));
}

TEST(WsPipeIntegration, UntrustedOrWrongNameDoorsAreRefused) {
    for (const char* cert : {"untrusted", "wronghost"}) {
        test::RelayEmulator relay(json{{"doors", {scriptDoor({{{"send", "01"}}}, cert)}}});
        EXPECT_FALSE(WsPipe::connectIPv4(doorUrl(relay), 10'000, 4)) << cert;
        auto pipe = WsPipe::connectAny(doorUrl(relay));
        auto closed = next(*pipe);
        ASSERT_TRUE(closed.isClosed());
        // A wrong host name fails within certificate verification as well, so both certificates
        // give this text.
        EXPECT_NE(closed.errorText().find("certificate verify failed"), std::string::npos)
            << closed.errorText();
        // TLS fails before the HTTP request is sent, so the door never sees the path or the ticket
        // in it.
        EXPECT_TRUE(relay.requests().empty()) << cert;
    }
}

TEST(WsPipeIntegration, NoiseTunnelToThePrinterEndThroughAnAdmittedSocket) {
    const std::string id = "abcdefgh234567zz";
    const Bytes printerStatic(32, 0x21);
    const Bytes device(32, 0x43);
    const Bytes devicePublic = Noise::publicKey(device);
    test::RelayEmulator relay(json{{"doors", {{{"name", "door"}, {"behaviour", "admit"}}}},
                                   {"printers",
                                    {{id,
                                      {{"staticKey", toHex(printerStatic)},
                                       {"devices", {toHex(devicePublic)}},
                                       {"name", "Lab printer"},
                                       {"serial", "VT1234567"}}}}}});

    // A wrong ticket is refused at the upgrade.
    auto refused =
        WsPipe::connectAny(relay.url("door", "/device/" + id + "?t=AAAAAAAAAAAAAAAAAAAAAA", "wss"));
    EXPECT_EQ(next(*refused).errorText(), "the door answered HTTP 403");

    // The ticket comes from the device's public key, which the printer's end lists under
    // "devices"; the door needs it before the first Noise message.
    const std::string ticket = RemoteWire::b64Url(RemoteWire::ticketDevice(id, devicePublic));
    auto pipe = WsPipe::connectIPv4(relay.url("door", "/device/" + id + "?t=" + ticket, "wss"), 10'000, 4);
    ASSERT_TRUE(pipe);
    // Both ends must use the same prologue, which binds the session to this printer's id. The
    // printer's public key is known beforehand, so the first message can already carry the hello.
    Noise::Handshake hs(true, RemoteWire::prologue(id), device, Noise::publicKey(printerStatic));
    auto m1 = hs.write1(Noise::randomKey(), RemoteWire::hello(RemoteKind::mac, "Test laptop", std::nullopt));
    ASSERT_TRUE(m1);
    ASSERT_TRUE(pipe->send(*m1));
    auto m2 = next(*pipe);
    ASSERT_FALSE(m2.isClosed()) << m2.errorText();
    // The second message completes the handshake: the first half of the result is the welcome's
    // bytes, the second holds the ciphers for the two directions, tx and rx.
    auto answer = hs.read2(m2.bytes);
    ASSERT_TRUE(answer);
    auto welcome = RemoteWire::parseWelcome(answer->first);
    ASSERT_TRUE(welcome);
    EXPECT_TRUE(welcome->open());
    EXPECT_EQ(welcome->printerName, "Lab printer");
    EXPECT_EQ(welcome->serial, "VT1234567");

    // Without a "bridge" the printer's end sends the data back, sealed for the other direction.
    // Size 0 shows that an empty message is still a message and not a close. The fill byte is the
    // size cut to 8 bits, so 65520 gives 0xf0.
    for (std::size_t size : {0u, 1u, 65520u}) {
        Bytes data(size, std::uint8_t(size));
        ASSERT_TRUE(pipe->send(answer->second->tx->seal(data)));
        auto echo = next(*pipe);
        ASSERT_FALSE(echo.isClosed());
        EXPECT_EQ(answer->second->rx->open(echo.bytes), data);
    }
    // This covers the refused request too: neither record may hold the query with the ticket.
    for (const auto& r : relay.requests())
        EXPECT_EQ(r["path"].get<std::string>().find("?"), std::string::npos);
}

// A TCP printer stand-in on loopback that answers every chunk with the same bytes
// plus one: enough to show the tunnel carries bytes both ways to a TCP printer.
struct IncrementingPrinter {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    std::thread thread;
    // Binding and listening are done before the thread starts, so the port is ready for use as
    // soon as the object exists. Port 0 in the address lets the system choose a free one, which
    // getsockname then reads back.
    IncrementingPrinter() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0)
            throw std::runtime_error("no loopback listener for the test printer");
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread = std::thread([this] {
            // One connection is served, until the peer closes or a write falls short. A failed
            // accept gives -1, which skips both the loop and the close.
            int peer = ::accept(listener, nullptr, nullptr);
            std::uint8_t buf[4096];
            for (ssize_t n; peer >= 0 && (n = ::read(peer, buf, sizeof buf)) > 0;) {
                for (ssize_t i = 0; i < n; ++i)
                    ++buf[i];
                if (::write(peer, buf, std::size_t(n)) != n)
                    break;
            }
            if (peer >= 0)
                ::close(peer);
        });
    }
    // The shutdown wakes a thread still waiting in accept. One that is already reading ends when
    // its peer closes, so join waits for that.
    ~IncrementingPrinter() {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        thread.join();
    }
};

TEST(WsPipeIntegration, JoiningWithAnInvitationReachesTheBridgedPrinter) {
    const std::string id = "zyxwvuts765432ab";
    const Bytes printerStatic(32, 0x61);
    const Bytes code(16, 0x5c);
    const Bytes device(32, 0x17);
    // Declared before the relay, and so destroyed after it: the bridge's connection is gone by the
    // time the destructor joins the thread.
    IncrementingPrinter printer;
    test::RelayEmulator relay(json{{"doors", {{{"name", "door"}, {"behaviour", "admit"}}}},
                                   {"printers",
                                    {{id,
                                      {{"staticKey", toHex(printerStatic)},
                                       {"codes", {toHex(code)}},
                                       {"bridge", {{"host", "127.0.0.1"}, {"port", printer.port}}}}}}}});
    // No "devices" are listed, so the invitation's code has to open the way twice: hashed into the
    // ticket for the door, and as it is in the hello for the printer's end.
    const std::string ticket = RemoteWire::b64Url(RemoteWire::ticketInvite(id, code));
    auto pipe = WsPipe::connectIPv4(relay.url("door", "/device/" + id + "?t=" + ticket, "wss"), 10'000, 4);
    ASSERT_TRUE(pipe);
    Noise::Handshake hs(true, RemoteWire::prologue(id), device, Noise::publicKey(printerStatic));
    ASSERT_TRUE(
        pipe->send(*hs.write1(Noise::randomKey(), RemoteWire::hello(RemoteKind::mac, "Laptop", code))));
    auto answer = hs.read2(next(*pipe).bytes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(RemoteWire::parseWelcome(answer->first)->verdict, RemoteVerdict::joined);
    ASSERT_TRUE(pipe->send(answer->second->tx->seal(Bytes{1, 2, 3})));
    Bytes got;
    // TCP keeps no message borders, so the three bytes may come back in several sealed messages.
    // They are opened in order of arrival, as the cipher's counter requires, and collected.
    while (got.size() < 3) {
        auto e = next(*pipe);
        ASSERT_FALSE(e.isClosed()) << e.errorText();
        auto plain = answer->second->rx->open(e.bytes);
        ASSERT_TRUE(plain);
        got.insert(got.end(), plain->begin(), plain->end());
    }
    EXPECT_EQ(got, (Bytes{2, 3, 4}));
    pipe->abort();
}

} // namespace
} // namespace vantrel
