// The remote channel through the relay emulator's doors to its printer end (a Noise
// responder written with python3-dissononce, echoing every message): the joined and
// the invited hello, pieces that cross the 65,520-byte line both ways, and the
// relay's close codes.
#include "Remote/RemoteStream.h"
#include "Support/RelayEmulator.h"

#include <array>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

using nlohmann::json;

constexpr char id[] = "abcdefgh234567zz";
constexpr std::array<std::uint8_t, 32> printerStatic = [] {
    std::array<std::uint8_t, 32> a{};
    a.fill(0x21);
    return a;
}();
constexpr std::array<std::uint8_t, 16> code = [] {
    std::array<std::uint8_t, 16> a{};
    a.fill(0x5c);
    return a;
}();

RemoteIdentity& me() {
    static RemoteIdentity identity(Bytes(32, 0x43));
    return identity;
}

json printers() {
    return {{id,
             {{"staticKey", toHex(printerStatic)},
              {"devices", {toHex(me().publicKey())}},
              {"codes", {toHex(code)}},
              {"name", "Lab printer"},
              {"serial", "VT1234567890"},
              {"until", 4000000000u}}}};
}

std::shared_ptr<WsPipe> door(const test::RelayEmulator& relay, ByteView ticket) {
    return WsPipe::connectAny(
        relay.url("door", std::string("/device/") + id + "?t=" + RemoteWire::b64Url(ticket), "wss"));
}

TEST(RemoteStreamIntegration, JoinedDeviceTalksThroughTheRelayInPieces) {
    test::RelayEmulator relay(json{{"doors", {{{"name", "door"}}}}, {"printers", printers()}});
    auto opened = RemoteStream::open(door(relay, RemoteWire::ticketDevice(id, me().publicKey())), id,
                                     Noise::publicKey(printerStatic), me(), RemoteKind::mac, "Laptop",
                                     std::nullopt, 20'000);
    EXPECT_EQ(opened.welcome.verdict, RemoteVerdict::ok);
    EXPECT_EQ(opened.welcome.printerName, "Lab printer");
    EXPECT_EQ(opened.welcome.serial, "VT1234567890");
    EXPECT_EQ(opened.welcome.until, 4000000000);

    Bytes data(65521 + 70000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(i * 13 + 1);
    opened.stream->write(data);
    Bytes back;
    std::vector<std::uint8_t> buf(50000);
    while (back.size() < data.size()) {
        auto n = opened.stream->read(buf.data(), buf.size());
        ASSERT_GT(n, 0u);
        back.insert(back.end(), buf.begin(), buf.begin() + std::ptrdiff_t(n));
    }
    EXPECT_EQ(back, data);
    opened.stream->close();
    EXPECT_EQ(opened.stream->read(buf.data(), buf.size()), 0u);
}

TEST(RemoteStreamIntegration, InvitationCodeJoins) {
    test::RelayEmulator relay(json{{"doors", {{{"name", "door"}}}}, {"printers", printers()}});
    auto opened =
        RemoteStream::open(door(relay, RemoteWire::ticketInvite(id, code)), id,
                           Noise::publicKey(printerStatic), me(), RemoteKind::mac, "Laptop", code, 20'000);
    EXPECT_EQ(opened.welcome.verdict, RemoteVerdict::joined);
}

TEST(RemoteStreamIntegration, RelayRefusalsAndAWrongPrinterKey) {
    struct Case {
        json door;
        Bytes key;
        std::string type;
    };
    const Case cases[] = {
        {{{"name", "door"}, {"behaviour", "close"}, {"closeCode", 4404}},
         Noise::publicKey(printerStatic),
         "RemoteOfflineError"},
        {{{"name", "door"}, {"behaviour", "close"}, {"closeCode", 4429}},
         Noise::publicKey(printerStatic),
         "RemoteBusyError"},
        {{{"name", "door"}, {"behaviour", "refuse"}, {"status", 503}},
         Noise::publicKey(printerStatic),
         "WsRefusedError"},
        {{{"name", "door"}}, Noise::publicKey(Bytes(32, 0x22)), "TransportError"},
    };
    for (const auto& c : cases) {
        test::RelayEmulator relay(json{{"doors", {c.door}}, {"printers", printers()}});
        try {
            RemoteStream::open(door(relay, RemoteWire::ticketDevice(id, me().publicKey())), id, c.key, me(),
                               RemoteKind::mac, "Laptop", std::nullopt, 20'000);
            ADD_FAILURE() << c.type;
        } catch (const Error& e) {
            EXPECT_EQ(e.typeName(), c.type) << e.description();
        }
    }
}

} // namespace
} // namespace vantrel
