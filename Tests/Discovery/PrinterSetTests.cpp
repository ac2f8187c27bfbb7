// Pushing a setting to the printer emulator over TCP on loopback.
#include "Base/Log.h"
#include "Discovery/PrinterSet.h"
#include "Runtime/Task.h"
#include "Support/PrinterEmulator.h"
#include "Support/TestKey.h"
#include "Vtl/TcpVtlLink.h"
#include "Vtl/VtlClient.h"

#include <gtest/gtest.h>
#include <mutex>

namespace vantrel {
namespace {

using test::EmuFrame;
using test::EmuPayload;
using test::EmuSession;
using test::EmuType;
using test::PrinterEmulator;

// Drives PrinterSet::run against an emulated printer on loopback and checks what the printer
// received, what the caller got back and, in some tests, what was logged. A test calls printer()
// first, which starts the emulator and stores its port. The factory from connect() then dials that
// port and stores the link, and closed() watches from the printer's side for the connection to
// end. The log sink fills lines under the mutex, so a test takes the same lock before it reads
// them.
class PrinterSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::useTestKey();
        Log::setSink([this](char level, const std::string& message) {
            // The cancelling test runs PrinterSet::run in a task, so a message may arrive while
            // the test's own thread is busy with the fixture.
            std::lock_guard lock(mutex);
            lines.push_back(std::string(1, level) + " " + message);
        });
    }
    // The sink holds a pointer to this fixture. Left installed, it would let a later log call
    // write into destroyed members.
    void TearDown() override { Log::setSink({}); }

    std::unique_ptr<PrinterEmulator> printer(int proto, const std::string& serial) {
        PrinterEmulator::Options o;
        o.proto = proto;
        o.key = test::testKey();
        o.serial = serial;
        o.statusJson = R"({"sn":"ABCDEF123456","fw":"2.4.1","name":"New name"})";
        auto p = std::make_unique<PrinterEmulator>(o);
        port = p->listen("127.0.0.1");
        return p;
    }
    // Opens a TCP link and keeps it, so the test can see it closed.
    std::function<std::shared_ptr<VtlLink>()> connect() {
        return [this] {
            // The port is read when the factory runs, so printer() must have been called by then.
            // The second reference in link keeps the object alive after run returns: a dropped
            // session then comes from a real close, not from the last reference going away.
            link = TcpVtlLink::connect("127.0.0.1", port);
            return link;
        };
    }
    static VtlSetResult rename(VtlClient& client) { return client.setName("New name"); }
    std::vector<EmuType> types(const PrinterEmulator& p) const {
        std::vector<EmuType> out;
        for (const EmuFrame& f : p.received())
            out.push_back(f.type);
        return out;
    }
    bool closed(PrinterEmulator& p) {
        // The drop reaches the printer some time after run returns, hence the wait. The session is
        // tested for null first because there may be none yet.
        return p.waitUntil([&] { return p.session(0) && p.session(0)->dropped(); });
    }

    int port = 0;
    std::shared_ptr<TcpVtlLink> link;
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(PrinterSetTest, ALowerCaseSerialIsTheSamePrinter) {
    auto p = printer(5, "abcdef123456");
    const auto outcome = PrinterSet::run("ABCDEF123456", "VANTREL-macOS-set", connect(), rename);
    EXPECT_TRUE(outcome.result.ok());
    ASSERT_TRUE(outcome.status.has_value());
    EXPECT_EQ(outcome.status->name, "New name");
    // The body only sends SET. STATUS comes from run itself, after the change was accepted.
    EXPECT_EQ(types(*p),
              (std::vector<EmuType>{EmuType::HELLO, EmuType::AUTH, EmuType::SET, EmuType::STATUS}));
    EXPECT_EQ(p->helloNames(), std::vector<std::string>{"VANTREL-macOS-set"});
    EXPECT_TRUE(closed(*p));
    std::lock_guard lock(mutex);
    // The log names the serial the caller asked for, in its upper case, not the lower-case form
    // the emulator was given.
    EXPECT_EQ(lines, std::vector<std::string>{"I printer ABCDEF123456: set key 1 -> done"});
}

TEST_F(PrinterSetTest, AnotherPrinterGetsNoAuthAndNoRequest) {
    auto p = printer(5, "000000000001");
    try {
        PrinterSet::run("ABCDEF123456", "VANTREL-macOS-set", connect(), rename);
        FAIL() << "no error";
    } catch (const PrinterSet::WrongPrinter& e) {
        EXPECT_EQ(e.description(), "the printer there is 000000000001, not ABCDEF123456");
    }
    // HELLO alone is enough to learn the serial, so a wrong printer gets neither the
    // authentication nor the change.
    EXPECT_EQ(types(*p), std::vector<EmuType>{EmuType::HELLO});
    EXPECT_TRUE(closed(*p));
}

TEST_F(PrinterSetTest, LevelTwoCannotKeepSettings) {
    // The serial matches here, so the protocol level is the only ground for the refusal.
    auto p = printer(2, "ABCDEF123456");
    EXPECT_THROW(PrinterSet::run("ABCDEF123456", "VANTREL-macOS-set", connect(), rename),
                 PrinterSet::NotSupported);
    EXPECT_EQ(types(*p), std::vector<EmuType>{EmuType::HELLO});
    EXPECT_TRUE(closed(*p));
    EXPECT_TRUE(p->faults().empty());
}

TEST_F(PrinterSetTest, ARefusalIsLoggedAndReadsNoStatus) {
    auto p = printer(5, "ABCDEF123456");
    p->on(EmuType::SET, [](EmuSession& s, const EmuFrame&) {
        // The second byte, 3, comes back as the result code. The line break in the text must be
        // escaped in the log, or one refusal would spread over two log lines.
        s.send(EmuType::SET_DONE, EmuPayload().u8(1).u8(3).str("busy\nnow"));
        return true;
    });
    const auto outcome = PrinterSet::run("ABCDEF123456", "VANTREL-macOS-set", connect(), rename);
    EXPECT_EQ(static_cast<int>(outcome.result.code), 3);
    EXPECT_FALSE(outcome.status.has_value());
    // After a refusal nothing has changed, so no STATUS follows the SET.
    EXPECT_EQ(types(*p), (std::vector<EmuType>{EmuType::HELLO, EmuType::AUTH, EmuType::SET}));
    EXPECT_TRUE(closed(*p));
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines, std::vector<std::string>{"I printer ABCDEF123456: set key 1 -> refused 3 busy\\nnow"});
}

TEST_F(PrinterSetTest, AStatusThatNeverComesStillGivesTheResult) {
    auto p = printer(5, "ABCDEF123456");
    p->on(EmuType::STATUS, [](EmuSession&, const EmuFrame&) { return true; }); // silence
    const auto outcome =
        PrinterSet::run("ABCDEF123456", "VANTREL-macOS-set", connect(), [](VtlClient& client) {
            // The body is where the test gets hold of the client, so the short reply timeout is
            // set here, ahead of the STATUS request that gets no answer.
            client.replyTimeoutMs = 100;
            return client.setName("New name");
        });
    // The change was already confirmed, so a failed read of the status leaves an empty status and
    // does not turn success into an error.
    EXPECT_TRUE(outcome.result.ok());
    EXPECT_FALSE(outcome.status.has_value());
    EXPECT_TRUE(closed(*p));
}

TEST_F(PrinterSetTest, ErrorsOfConnectAndBodyPassThrough) {
    auto p = printer(5, "ABCDEF123456");
    // This run throws before any link is opened, so session 0 in the closing check below belongs
    // to the second run.
    EXPECT_THROW(PrinterSet::run(
                     "ABCDEF123456", "x",
                     []() -> std::shared_ptr<VtlLink> { throw TransportError("refused"); }, rename),
                 TransportError);
    EXPECT_THROW(PrinterSet::run("ABCDEF123456", "x", connect(),
                                 [](VtlClient&) -> VtlSetResult { throw TransportError("body failed"); }),
                 TransportError);
    EXPECT_TRUE(closed(*p));
}

TEST_F(PrinterSetTest, CancellingWhileTheBodyWaitsClosesTheLink) {
    auto p = printer(5, "ABCDEF123456");
    p->on(EmuType::SET, [](EmuSession&, const EmuFrame&) { return true; }); // no answer
    auto task = Task::spawn([this] {
        return PrinterSet::run("ABCDEF123456", "x", connect(), [](VtlClient& client) {
            client.replyTimeoutMs = std::int64_t{24} * 3600 * 1000; // only the cancel ends this wait
            return client.setName("New name");
        });
    });
    // Cancelling before the SET has arrived could end the run at an earlier step, and the wait
    // inside the body would go untested.
    ASSERT_TRUE(p->waitForType(EmuType::SET));
    task.cancel();
    EXPECT_ANY_THROW(task.value());
    EXPECT_TRUE(closed(*p));
    std::lock_guard lock(mutex);
    // A cancelled request has no known result, so neither "done" nor "refused" may be logged.
    EXPECT_TRUE(lines.empty());
}

} // namespace
} // namespace vantrel
