// The printer emulator itself: what tests and people by hand rely on.
#include "Discovery/BoardProbe.h"
#include "Status/BoardInfo.h"
#include "Support/TestProcess.h"
#include "Vtl/TcpSocket.h"
#include "Vtl/VtlTestSession.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

using namespace vantrel;
using namespace vantrel::test;

namespace {

std::size_t openFiles() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// The process's virtual memory in KiB.
long virtualKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmSize:") {
            status >> value;
            return value;
        }
    }
    return 0;
}

} // namespace

TEST(PrinterEmulator, EndedSessionsGiveBackTheirSocketsAndThreads) {
    // 200 sessions over in-memory pipes (threads and memory) and 30 over
    // loopback TCP (sockets; a connect here takes tens of milliseconds).
    PrinterEmulator printer(printerAt(5));
    const int port = printer.listen("127.0.0.1");
    int opened = 0;
    auto cycle = [&](bool tcp) {
        if (tcp) {
            TcpSocket("127.0.0.1", port, 2000).close();
        } else {
            printer.connect()->close();
        }
        ++opened;
    };
    auto ended = [&](int from) {
        return printer.waitUntil([&] {
            for (int i = from; i < opened; ++i)
                if (!printer.session(i)->ended())
                    return false;
            return true;
        });
    };
    auto settled = [&] {
        // Once every session is over, the next one joins their threads: its own is the only one left.
        if (!ended(0))
            return false;
        cycle(false);
        return ended(opened - 1) && printer.sessionThreads() == 1;
    };
    cycle(true);
    ASSERT_TRUE(settled());
    const std::size_t files = openFiles();
    const long memory = virtualKiB();
    for (int i = 0; i < 230; ++i)
        cycle(i < 30);
    EXPECT_TRUE(settled()) << printer.sessionThreads() << " session threads not joined";
    EXPECT_LE(openFiles(), files + 2);
    // A thread that nobody joined keeps its stack: 200 of them are over a gigabyte.
    EXPECT_LT(virtualKiB() - memory, 256L * 1024);
}

TEST(PrinterEmulator, AProtocolFaultClosesTheSession) {
    struct Case {
        Bytes bytes;
        std::string fault;
    } cases[] = {
        {Bytes{'X', 'Y', 1, 0, 0, 0, 0, 0}, "bad magic from the client (session closed)"},
        {emuFrame(EmuType::STATUS, Bytes(2000, 0)), "frame type 2 of 2000 bytes (session closed)"},
        {emuFrame(EmuType::HELLO, Bytes{5}), "short payload of type 1 (session closed)"},
    };
    for (const auto& c : cases) {
        PrinterEmulator printer(printerAt(5));
        std::unique_ptr<VtlStream> client = printer.connect();
        client->write(c.bytes);
        auto ended = finishes(
            [&] {
                std::uint8_t buf[256];
                while (client->read(buf, sizeof buf) > 0) {
                }
                return true;
            },
            [&] { client->close(); });
        EXPECT_TRUE(ended) << c.fault << ": the client was left hanging";
        EXPECT_EQ(printer.faults(), std::vector<std::string>{c.fault});
    }
}

// The page counter moves with every page printed, in the status page and the protocol's status
// alike, so the app's "Printed" fact moves; a status set with a counter of its own keeps it.
TEST(PrinterEmulator, TheStatusCountsThePagesPrinted) {
    TcpPrinter p;
    p.printer.setStatusJson(R"({"sn":"A1B2C3D4E5F6","fw":"2.4.1","proto":5,"state":"idle"})");
    const int http = p.printer.listenHttp("127.0.0.1");
    const auto printed = [&](VtlLink& link) {
        const auto probed = BoardProbe::probe("127.0.0.1", 2000, http);
        const BoardInfo reported = BoardInfo::parse(link.client().status());
        EXPECT_TRUE(probed);
        EXPECT_EQ(probed ? probed->pagesPrinted : 99, reported.pagesPrinted) << "both say the same";
        return reported.pagesPrinted;
    };
    auto link = p.link();
    link->client().hello("VANTREL-macOS");
    link->client().auth();
    EXPECT_EQ(printed(*link), 0u);
    ASSERT_EQ(link->client().requestJob(0, 2, "doc", "ann", 0).kind, VtlGrant::Kind::ok);
    for (int n = 1; n <= 2; ++n) {
        const VtlPage page = simplePage(64, 8, noiseBits(64, 8, n));
        ASSERT_EQ(link->client().pageBegin(page, n, 2000), PageGrant::go);
        link->client().sendPageData(page);
    }
    link->client().endJob();
    ASSERT_TRUE(link->client().waitDone(2000));
    EXPECT_EQ(printed(*link), 2u);
    p.printer.setStatusJson(R"({"sn":"A1B2C3D4E5F6","fw":"2.4.1","state":"idle","pg":12873})");
    EXPECT_EQ(printed(*link), 12873u);
    link->close();
}

TEST(PrinterEmulatorProgram, RefusesBadOptionsWithAUsageLine) {
    const std::string program = std::string(VANTREL_BINARY_DIR) + "/Tools/vantrel-printer-emulator";
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "abc"}, {"--port", "99999"}, {"--port", "-1"},  {"--http-port", "70000"},
        {"--proto", "0"},  {"--proto", "6"},    {"--proto", "5x"}, {"--colour", "red"},
        {"--port"},        {"--host"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramResult r = runProgram(argv);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err.find("usage: vantrel-printer-emulator"), std::string::npos) << r.err;
    }
}
