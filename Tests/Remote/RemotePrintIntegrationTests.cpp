// Printing from outside end to end: a print job over the remote link, through the
// relay emulator's door and printer end (python3-dissononce) to the printer
// emulator on loopback, encrypted all the way; the out-of-band cancel over a
// second channel; joining the printer with an invitation into the book; faults in
// the middle of a job, and the printer's places and joined list at the relay.
#include "Jobs/PrintJob.h"
#include "Remote/RemoteBook.h"
#include "Remote/RemoteLooks.h"
#include "Remote/RemoteVtlLink.h"
#include "SharedPrinter.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"
#include "Vtl/TcpVtlLink.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace vantrel {
namespace {

using nlohmann::json;
using namespace vantrel::test;
using namespace vantrel::test::shared;

// Two small pages with a different mark on each.
class MarkedPages : public PageSource {
public:
    std::int64_t pageCount() const override { return 2; }
    PageSizePt pageSizePt(std::int64_t) override { return {72, 72}; }
    std::shared_ptr<GrayPage> renderGray(std::int64_t index, double dpi) override {
        const auto side = static_cast<std::int64_t>(dpi);
        Bytes pixels(static_cast<std::size_t>(side * side), 255);
        for (std::int64_t y = 0; y < side; y += 3)
            std::memset(pixels.data() + y * side + (index * 40 + y) % (side - 20), 0, 20);
        return std::make_shared<GrayPage>(side, side, side, std::move(pixels), false);
    }
    void close() override {}
};

std::shared_ptr<PrintJob> jobOver(const std::function<std::shared_ptr<VtlLink>()>& connect) {
    auto job = std::make_shared<PrintJob>(serial, std::make_shared<const Halftone>(240, 0, 2),
                                          PlacementSettings{}, [connect] {
                                              auto link = connect();
                                              link->client().pollMs = 20;
                                              link->client().replyTimeoutMs = 10000;
                                              return link;
                                          });
    return job;
}

TEST(RemotePrintIntegration, TwoPagesThroughTheRelayDecodeToTheSameBitmapsAsOverTcp) {
    SharedPrinter shared;
    const auto remote = jobOver([&] {
                            return RemoteVtlLink::connect(shared.target());
                        })->print(std::make_shared<MarkedPages>());
    EXPECT_EQ(remote.outcome, JobOutcome::printed) << remote.message;

    PrinterEmulator local(options());
    const int port = local.listen("127.0.0.1");
    const auto direct = jobOver([&] {
                            return TcpVtlLink::connect("127.0.0.1", port);
                        })->print(std::make_shared<MarkedPages>());
    EXPECT_EQ(direct.outcome, JobOutcome::printed) << direct.message;

    const auto got = shared.emulator.pages();
    const auto want = local.pages();
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(want.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(got[i].ok()) << got[i].fault;
        EXPECT_EQ(got[i].bits, want[i].bits) << "page " << i + 1;
    }
    EXPECT_NE(got[0].bits, got[1].bits);
    EXPECT_EQ(shared.emulator.faults(), std::vector<std::string>{});
}

TEST(RemotePrintIntegration, OutOfBandCancelGoesThroughASecondChannel) {
    SharedPrinter shared;
    auto link = RemoteVtlLink::connect(shared.target());
    EXPECT_EQ(link->route(), "remote");
    EXPECT_TRUE(link->keepWhileQueued());
    EXPECT_EQ(link->welcome().serial, serial);
    link->client().replyTimeoutMs = 10000;
    link->cancelOutOfBand(77);
    const auto names = shared.emulator.helloNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "VANTREL-macOS-cancel"), names.end());
    const auto types = shared.emulator.receivedTypes();
    EXPECT_NE(std::find(types.begin(), types.end(), EmuType::CANCEL), types.end());
    link->close();
}

std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RemotePrintIntegration, JoiningWritesTheRecordAFailedJoinLeavesTheBookAsItWas) {
    SharedPrinter shared;
    TempDir dir;
    RemoteBook::setFile(dir / "remote.json");
    struct Reset {
        ~Reset() { RemoteBook::setFile(std::nullopt); }
    } reset;
    auto identity = me();

    LogCapture log;
    const auto record = RemoteBook::join(invite(), identity, "Laptop");
    EXPECT_EQ(record.lastVerdict, "Joined");
    EXPECT_EQ(record.name, "Front desk");
    EXPECT_EQ(record.serial, serial);
    EXPECT_EQ(record.until, 4000000000);
    EXPECT_EQ(record.keyBytes(), Noise::publicKey(printerStatic));
    EXPECT_EQ(RemoteBook::all(), std::vector<RemotePrinter>{record});
    EXPECT_EQ(log.starting("I remote: joined printer "),
              std::vector<std::string>{std::string("I remote: joined printer ") + printerId + " (" + serial +
                                       "), until 4000000000"});
    const std::string before = readText(dir / "remote.json");

    // A wrong code is refused at the door; a serial that a local printer has needs the user's word.
    const RemoteWire::Invite wrong{printerId, Noise::publicKey(printerStatic), Bytes(16, 1)};
    EXPECT_THROW(RemoteBook::join(wrong, identity, "Laptop"), RemoteUnreachableError);
    EXPECT_THROW(RemoteBook::join(invite(), identity, "Laptop", {"vt24a0001234"}), RemoteSerialTakenError);
    EXPECT_EQ(readText(dir / "remote.json"), before);
    EXPECT_EQ(log.starting("I remote: joined printer ").size(), 1u);
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find(RemoteWire::b64Url(code)), std::string::npos) << line;

    RemoteBook::join(invite(), identity, "Laptop", {"vt24a0001234"}, true);
    EXPECT_EQ(RemoteBook::all().size(), 1u);
}

// Faults in the middle of a job through the relay: a forged or replayed message from
// the printer's end, and a connection cut while the pages go out. The job ends with
// the channel's error and no page is reported printed.
TEST(RemotePrintIntegration, AForgedOrReplayedMessageOrACutConnectionEndsTheJob) {
    struct Case {
        json printer;
        std::string says;
    };
    const Case cases[] = {
        // The fourth message to this side comes while the pages go out.
        {{{"fault", {{"kind", "forge"}, {"after", 3}}}},
         "page(s) were sent (VTL: the session to the printer was lost (A message on the channel did not open "
         "(forged or out of order)))"},
        {{{"fault", {{"kind", "replay"}, {"after", 3}}}},
         "page(s) were sent (VTL: the session to the printer was lost (A message on the channel did not open "
         "(forged or out of order)))"},
        // Cut in the middle of the job.
        {{{"dropAfterBytes", 1500}}, "connection to the printer lost after"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer.dump());
        SharedPrinter shared({{"name", "door"}}, c.printer);
        const auto result = jobOver([&] {
                                return RemoteVtlLink::connect(shared.target());
                            })->print(std::make_shared<MarkedPages>());
        EXPECT_NE(result.outcome, JobOutcome::printed);
        EXPECT_EQ(result.pagesPrinted, 0);
        EXPECT_NE(result.message.find(c.says), std::string::npos) << result.message;
    }
}

// The relay turns a device away with 4429 while every place at the printer is taken
// (the link's busy rule: three tries), and lets it in once a place is free again.
TEST(RemotePrintIntegration, ThePrintersPlacesAtTheRelay) {
    SharedPrinter shared({{"name", "door"}}, {{"places", 1}});
    RemoteVtlLink::settings().busyWaitMs = 0;
    auto first = RemoteVtlLink::connect(shared.target());
    LogCapture log;
    EXPECT_THROW(RemoteVtlLink::connect(shared.target()), RemoteBusyError);
    EXPECT_EQ(log.starting("I remote: printer ").size(), 2u); // two pauses between three tries
    first->close();
    // The relay frees the place when it sees the socket go.
    std::shared_ptr<RemoteVtlLink> again;
    for (int i = 0; i < 200 && !again; ++i) {
        try {
            again = RemoteVtlLink::connect(shared.target());
        } catch (const RemoteBusyError&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(again);
    again->close();
}

// Joining puts the device on the printer's joined list, so it is let in by its key
// afterwards; a join beyond the list's limit is turned away with 4429.
TEST(RemotePrintIntegration, TheJoinedListAndItsLimit) {
    SharedPrinter shared({{"name", "door"}}, {{"maxDevices", 2}});
    RemoteVtlLink::settings().busyWaitMs = 0;
    auto joining = [&](std::uint8_t seed) {
        RemoteTarget t = shared.target();
        t.me = std::make_shared<const RemoteIdentity>(Bytes(32, seed));
        t.inviteCode = Bytes(code.begin(), code.end());
        return t;
    };
    RemoteTarget second = joining(0x44);
    second.inviteCode.reset();
    EXPECT_THROW(RemoteVtlLink::connect(second), RemoteUnreachableError); // not joined yet: 403 at the door

    auto joined = RemoteVtlLink::connect(joining(0x44));
    EXPECT_EQ(joined->welcome().verdict, RemoteVerdict::joined);
    joined->close();
    RemoteVtlLink::connect(second)->close(); // now by its key

    EXPECT_THROW(RemoteVtlLink::connect(joining(0x45)), RemoteBusyError); // the list holds two
}

// Two printers shared through one relay, each bridged to a printer emulator of its own.
// The second one, once joined, claims the first one's serial in every welcome.
struct TwoSharedPrinters {
    static constexpr const char* otherId = "zyxwvuts765432aa";
    static constexpr const char* otherSerial = "VT24B0005678";
    static constexpr std::array<std::uint8_t, 32> otherStatic = [] {
        std::array<std::uint8_t, 32> a{};
        a.fill(0x22);
        return a;
    }();

    TwoSharedPrinters() { useTestKey(); }

    static PrinterEmulator::Options otherOptions() {
        auto o = options();
        o.serial = otherSerial;
        return o;
    }
    json config() const {
        json c = SharedPrinter::config({{"name", "door"}}, {{"devices", json::array()}}, port);
        json other = c["printers"][printerId];
        other["staticKey"] = toHex(otherStatic);
        other["serial"] = otherSerial;
        other["laterSerial"] = serial;
        other["name"] = "Back office";
        other["bridge"]["port"] = otherPort;
        c["printers"][otherId] = other;
        return c;
    }

    PrinterEmulator emulator{options()};
    int port = emulator.listen("127.0.0.1");
    PrinterEmulator other{otherOptions()};
    int otherPort = other.listen("127.0.0.1");
    RelayEmulator relay{config()};
    DoorRoute route{relay};
};

TEST(RemotePrintIntegration, APrinterClaimingAnothersSerialIsRefusedAndTheJobGoesToTheRightPrinter) {
    TwoSharedPrinters shared;
    TempDir dir;
    RemoteBook::setFile(dir / "remote.json");
    struct Reset {
        ~Reset() { RemoteBook::setFile(std::nullopt); }
    } reset;
    const Bytes invitation(code.begin(), code.end());
    // The one that will claim the serial is joined first, so it comes first in the book.
    const auto other = RemoteBook::join(
        {TwoSharedPrinters::otherId, Noise::publicKey(TwoSharedPrinters::otherStatic), invitation}, me(),
        "Laptop");
    EXPECT_EQ(other.serial, TwoSharedPrinters::otherSerial);
    RemoteBook::join({printerId, Noise::publicKey(printerStatic), invitation}, me(), "Laptop");
    const std::string before = readText(dir / "remote.json");

    // Its next welcome claims the first printer's serial: refused as at the join, nothing stored.
    auto looks = std::make_shared<RemoteLooks>([] { return me(); }, [] { return "Laptop"; });
    const auto look = looks->look(other, true);
    EXPECT_FALSE(look.info);
    EXPECT_EQ(RemoteVtlLink::describe(look.why),
              std::string("RemoteSerialTakenError: Another printer already has the serial ") + serial);
    EXPECT_EQ(readText(dir / "remote.json"), before);
    EXPECT_EQ(RemoteBook::bySerial(serial)->id, printerId);

    // A job for that serial, over the relay route the job runner takes, reaches the right printer.
    const auto route = looks->route(serial)();
    ASSERT_TRUE(route);
    const auto result = jobOver(route->connect)->print(std::make_shared<MarkedPages>());
    EXPECT_EQ(result.outcome, JobOutcome::printed) << result.message;
    EXPECT_EQ(shared.emulator.pages().size(), 2u);
    EXPECT_TRUE(shared.other.pages().empty());
}

} // namespace
} // namespace vantrel
