// The remote channel through the relay emulator's doors to its printer end (a Noise
// responder written with python3-dissononce, echoing every message): the joined and
// the invited hello, pieces that cross the 65,520-byte line both ways, the relay's
// close codes, and the faults of the printer's end (bad messages, a stop in reading).
#include "Remote/RemoteStream.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/ManualClock.h"
#include "Support/ErrorText.h"
#include "Support/RelayEmulator.h"

#include <array>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace vantrel {
namespace {

using nlohmann::json;

constexpr char streamId[] = "abcdefgh234567zz";
constexpr std::array<std::uint8_t, 32> streamPrinterStatic = [] {
    std::array<std::uint8_t, 32> a{};
    a.fill(0x21);
    return a;
}();
constexpr std::array<std::uint8_t, 16> streamCode = [] {
    std::array<std::uint8_t, 16> a{};
    a.fill(0x5c);
    return a;
}();

RemoteIdentity& me() {
    static RemoteIdentity identity(Bytes(32, 0x43));
    return identity;
}

// `extra`: fields of the printer's end to add or replace (faults, see relay_emulator.py).
json printers(const json& extra = json::object()) {
    json end{{"staticKey", toHex(streamPrinterStatic)},
             {"devices", {toHex(me().publicKey())}},
             {"codes", {toHex(streamCode)}},
             {"name", "Lab printer"},
             {"serial", "VT1234567890"},
             {"until", 4000000000u}};
    end.update(extra);
    return {{streamId, std::move(end)}};
}

std::shared_ptr<WsPipe> door(const test::RelayEmulator& relay, ByteView ticket) {
    return WsPipe::connectAny(
        relay.url("door", std::string("/device/") + streamId + "?t=" + RemoteWire::b64Url(ticket), "wss"));
}

TEST(RemoteStreamIntegration, JoinedDeviceTalksThroughTheRelayInPieces) {
    test::RelayEmulator relay(json{{"doors", {{{"name", "door"}}}}, {"printers", printers()}});
    auto opened = RemoteStream::open(door(relay, RemoteWire::ticketDevice(streamId, me().publicKey())),
                                     streamId, Noise::publicKey(streamPrinterStatic), me(), RemoteKind::mac,
                                     "Laptop", std::nullopt, 20'000);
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

TEST(RemoteStreamIntegration, InvitationCodeJoinsWithThePrintersClock) {
    test::RelayEmulator relay(
        json{{"doors", {{{"name", "door"}}}}, {"printers", printers({{"now", 1'900'000'000u}})}});
    auto opened = RemoteStream::open(door(relay, RemoteWire::ticketInvite(streamId, streamCode)), streamId,
                                     Noise::publicKey(streamPrinterStatic), me(), RemoteKind::mac, "Laptop",
                                     streamCode, 20'000);
    EXPECT_EQ(opened.welcome.verdict, RemoteVerdict::joined);
    EXPECT_EQ(opened.welcome.now, 1'900'000'000);
}

TEST(RemoteStreamIntegration, RelayRefusalsAWrongPrinterKeyAndWelcomesThatDoNotAdmit) {
    struct Case {
        json door;
        Bytes key;
        std::string type;
        json printer = json::object();
    };
    // Verdict Ok, until 0, now 0, then the name and the serial with their lengths.
    const std::string head = "00"
                             "00000000"
                             "00000000";
    const Case cases[] = {
        {{{"name", "door"}, {"behaviour", "close"}, {"closeCode", 4404}},
         Noise::publicKey(streamPrinterStatic),
         "RemoteOfflineError"},
        {{{"name", "door"}, {"behaviour", "close"}, {"closeCode", 4429}},
         Noise::publicKey(streamPrinterStatic),
         "RemoteBusyError"},
        {{{"name", "door"}, {"behaviour", "refuse"}, {"status", 503}},
         Noise::publicKey(streamPrinterStatic),
         "WsRefusedError"},
        {{{"name", "door"}}, Noise::publicKey(Bytes(32, 0x22)), "TransportError"},
        {{{"name", "door"}}, Noise::publicKey(streamPrinterStatic), "RemoteRefusedError", {{"verdict", 2}}},
        {{{"name", "door"}}, Noise::publicKey(streamPrinterStatic), "RemoteRefusedError", {{"verdict", 6}}},
        // A name longer than its bytes, a byte after the serial, nothing at all.
        {{{"name", "door"}},
         Noise::publicKey(streamPrinterStatic),
         "TransportError",
         {{"welcomeHex", head + "05414243"
                                "00"}}},
        {{{"name", "door"}},
         Noise::publicKey(streamPrinterStatic),
         "TransportError",
         {{"welcomeHex", head + "00"
                                "01"
                                "41"
                                "42"}}},
        {{{"name", "door"}}, Noise::publicKey(streamPrinterStatic), "TransportError", {{"welcomeHex", ""}}},
        {{{"name", "door"}},
         Noise::publicKey(streamPrinterStatic),
         "",
         {{"welcomeHex", head + "00"
                                "01"
                                "41"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer.dump());
        test::RelayEmulator relay(json{{"doors", {c.door}}, {"printers", printers(c.printer)}});
        try {
            auto opened =
                RemoteStream::open(door(relay, RemoteWire::ticketDevice(streamId, me().publicKey())),
                                   streamId, c.key, me(), RemoteKind::mac, "Laptop", std::nullopt, 20'000);
            EXPECT_EQ(c.type, "") << "no error";
            EXPECT_EQ(opened.welcome.serial, "A");
            EXPECT_EQ(opened.welcome.printerName, "");
        } catch (const Error& e) {
            EXPECT_EQ(e.typeName(), c.type) << e.description();
        }
    }
}

// What the printer's end sends wrong, one fault per case, on a channel whose far end
// echoes: a message that does not open fails the read with the channel's error, an
// empty one is skipped, an oversized one, a close code or a cut connection end it.
TEST(RemoteStreamIntegration, FaultsOfThePrinterEnd) {
    const std::string forged = "A message on the channel did not open (forged or out of order)";
    struct Case {
        json printer;
        std::string outcome;
    };
    const Case cases[] = {
        {{{"fault", {{"kind", "forge"}}}}, forged},
        {{{"fault", {{"kind", "replay"}, {"after", 1}}}}, forged},
        {{{"fault", {{"kind", "reorder"}}}}, forged},
        {{{"fault", {{"kind", "short"}}}}, forged},
        {{{"fault", {{"kind", "zero"}}}}, forged},
        {{{"fault", {{"kind", "emptyPlain"}, {"after", 1}}}}, "all back"},
        {{{"fault", {{"kind", "big"}}}}, "ended without a code"},
        {{{"fault", {{"kind", "close"}, {"code", 4404}}}}, "ended with 4404"},
        {{{"dropAfterBytes", 150}}, "ended without a code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer.dump());
        test::RelayEmulator relay(json{{"doors", {{{"name", "door"}}}}, {"printers", printers(c.printer)}});
        auto opened = RemoteStream::open(door(relay, RemoteWire::ticketDevice(streamId, me().publicKey())),
                                         streamId, Noise::publicKey(streamPrinterStatic), me(),
                                         RemoteKind::mac, "Laptop", std::nullopt, 20'000);
        auto& stream = *opened.stream;
        std::string outcome = "all back";
        try {
            // Two messages out, each echoed.
            for (int round = 0; round < 2 && outcome == "all back"; ++round) {
                const Bytes data(100, std::uint8_t(0x41 + round));
                stream.write(data);
                Bytes back;
                std::array<std::uint8_t, 64> buf{};
                while (back.size() < data.size()) {
                    const auto n = stream.read(buf.data(), buf.size());
                    if (n == 0) {
                        outcome = stream.closeCode() ? "ended with " + std::to_string(*stream.closeCode())
                                                     : "ended without a code";
                        break;
                    }
                    back.insert(back.end(), buf.begin(), buf.begin() + std::ptrdiff_t(n));
                }
                if (outcome == "all back") {
                    EXPECT_EQ(back, data);
                }
            }
        } catch (const TransportError& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome);
        stream.close();
    }
}

// A printer end that stops reading: the relay's socket fills, the pipe's queue stops
// shrinking and the writer gives up after the stall limit (stepped by hand).
TEST(RemoteStreamIntegration, APrinterEndThatStopsReadingStallsTheWriter) {
    test::RelayEmulator relay(
        json{{"doors", {{{"name", "door"}}}}, {"printers", printers({{"stopReadingAfter", 0}})}});
    auto opened = RemoteStream::open(door(relay, RemoteWire::ticketDevice(streamId, me().publicKey())),
                                     streamId, Noise::publicKey(streamPrinterStatic), me(), RemoteKind::mac,
                                     "Laptop", std::nullopt, 20'000);
    auto clock = std::make_shared<ManualClock>();
    ClockOverride over(clock);
    opened.stream->setLimits(std::int64_t{256} * 1024, 2000);
    std::atomic<bool> done{false};
    std::string error = "no error";
    std::int64_t written = 0;
    std::thread writer([&] {
        error = test::errorText<TransportError>([&] {
            // Pieces below the high water: the first ones are queued without any wait, however
            // slowly a loaded machine moves them on.
            const Bytes piece(64 * 1024, 0x55);
            for (int i = 0; i < 512 * 16; ++i) {
                opened.stream->write(piece);
                written += std::int64_t(piece.size());
            }
        });
        done = true;
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < giveUp) {
        clock->advance(50);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!done)
        opened.stream->close();
    writer.join();
    EXPECT_EQ(error, "The channel to the printer stopped moving");
    EXPECT_GT(written, 0);
    EXPECT_LT(written, std::int64_t{512} << 20);
    opened.stream->close();
}

} // namespace
} // namespace vantrel
