/*
 * Runs whole firmware updates against an emulated printer and checks the result, the frames sent
 * and the steps reported. A Rig owns the emulator, a counted clock and a scripted probe; its run()
 * builds an FwUpdater that connects through a PipeLink, sends the image, waits for the verdict and
 * then watches the restart through the probe. Tests shape a run beforehand by hooking frame types
 * on the emulator, changing its status text or replacing the probe. A hook that returns true has
 * dealt with the frame itself; false lets the emulator answer as usual.
 */
#include "Base/Error.h"
#include "Runtime/Task.h"
#include "Support/LogCapture.h"
#include "Support/PrinterEmulator.h"
#include "Support/TestKey.h"
#include "Updates/FwUpdater.h"
#include "UpdatesTestSupport.h"
#include "Vtl/VtlClient.h"
#include "Vtl/VtlConnection.h"

#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

namespace vantrel {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// FwResult and outside the unnamed one below. Without it a failed comparison would not show the
// fields readably.
void PrintTo(const FwResult& r, std::ostream* os) {
    *os << (r.ok ? "ok " : "failed ") << r.key << " arg '" << r.arg << "' detail '" << r.detail << "'"
        << (r.direct ? " direct" : "");
}

namespace {

using test::EmuFrame;
using test::EmuPayload;
using test::EmuSession;
using test::EmuType;
using test::PrinterEmulator;

constexpr const char* serial = "VT24A0001234";

// The emulator over an in-memory pipe, as a network link.
class PipeLink : public VtlLink {
public:
    // Constructing a link opens a new session on the emulator. The short limits, in real time,
    // keep a reply that never comes from holding up the tests.
    explicit PipeLink(PrinterEmulator& printer)
        : client_(std::make_shared<VtlConnection>(printer.connect())) {
        client_.replyTimeoutMs = 2000;
        client_.firmwareReplyMs = 2000;
        client_.pollMs = 20;
    }
    VtlClient& client() override { return client_; }
    // Appears in the updater's log line as "over wifi".
    std::string route() const override { return "wifi"; }
    // Reports that a cancel cannot be passed on beside the session, which leaves closing the link
    // as the way to stop.
    bool cancelOutOfBand(std::uint32_t) override { return false; }
    void close() override { client_.close(); }

private:
    VtlClient client_;
};

// One answer to a probe. The uptime tells a restarted printer from one that kept running, and a
// nonzero ota marks an update in progress.
BoardInfo record(const std::string& fw, std::int64_t up, std::optional<std::int64_t> ota = 0,
                 const std::string& sn = serial) {
    BoardInfo b;
    b.serial = sn;
    b.firmware = fw;
    b.uptimeSeconds = up;
    b.ota = ota;
    return b;
}

// One updater against the emulator, with the watch's probes scripted and its time
// counted: every sleep moves the counter, nothing waits in real time.
struct Rig {
    PrinterEmulator printer;
    // Milliseconds. It moves when the updater sleeps, so a watch of two minutes finishes at once
    // and its timing repeats exactly.
    std::int64_t now = 1'000'000;
    std::int64_t t0 = -1; // the counter at the first FW_BEGIN
    // The watch's answers, one per probe; the last one repeats. Each may read the time since t0.
    std::function<std::optional<BoardInfo>(std::int64_t sinceT0)> probe = [](std::int64_t) {
        // By default nothing answers, which ends a watch in a timeout.
        return std::optional<BoardInfo>();
    };
    // Guards steps, since progress may be reported from a thread other than the test's.
    std::mutex lock;
    std::vector<std::pair<FwStep, int>> steps;
    std::int64_t answerTimeoutMs = 2000;

    static PrinterEmulator::Options options() {
        PrinterEmulator::Options o;
        o.key = test::testKey();
        // Host and uptime matter to the watch tests: "prn-1.local" comes back as PRN-1 in timeout
        // results, and the 100 seconds are the base from which a restart is judged.
        o.statusJson =
            R"({"sn":"VT24A0001234","fw":"2.4.1","up":100,"host":"prn-1.local","ap":1,"ota":0,"proto":5})";
        return o;
    }
    Rig() : printer(options()) {
        test::useTestKey();
        // Marks the start of the upload for the probe scripts and returns false, so the emulator
        // still handles the frame. A later FW_BEGIN does not move the mark.
        printer.on(EmuType::FW_BEGIN, [this](EmuSession&, const EmuFrame&) {
            if (t0 < 0)
                t0 = now;
            return false;
        });
    }

    FwResult run(const Bytes& image, std::function<std::shared_ptr<VtlLink>()> connect = {}) {
        if (!connect)
            connect = [this] { return std::make_shared<PipeLink>(printer); };
        // The last three arguments are the probe, the clock and the sleep. Sleep advances the
        // clock that the probe script reads, so the script's time and the updater's cannot drift
        // apart.
        FwUpdater updater(
            serial, "2.5.0", image, connect, [this] { return probe(now - t0); }, [this] { return now; },
            [this](std::int64_t ms) { now += ms; });
        updater.answerTimeoutMs = answerTimeoutMs;
        return updater.run([this](FwStep step, int pct) {
            std::lock_guard guard(lock);
            steps.emplace_back(step, pct);
        });
    }
    // The printer takes the whole file and never answers.
    void silentVerdict() {
        // With no time allowed for the answer, the updater goes straight on to the watch without
        // knowing whether the file was taken.
        answerTimeoutMs = 0;
        printer.on(EmuType::FW_DATA, [](EmuSession&, const EmuFrame&) { return true; });
    }
};

// Shortens the expected failures; success is written out as a full FwResult where it occurs.
FwResult result(std::string key, std::string arg = {}, std::string detail = {}, bool direct = false) {
    return FwResult{false, std::move(key), std::move(arg), std::move(detail), direct};
}

TEST(FwUpdater, FramesAndProgressForTheImageSizes) {
    using S = std::vector<std::pair<FwStep, int>>;
    // A frame carries at most 61440 bytes. For 61441 the first frame is 99.998 percent, rounded
    // down to 99, and the single byte left brings 100. An empty image sends no data frame and so
    // reports no upload beyond the opening 0.
    const struct {
        std::size_t size;
        std::vector<std::size_t> frames;
        S steps;
    } rows[] = {
        {0,
         {},
         S{{FwStep::checking, 0},
           {FwStep::uploading, 0},
           {FwStep::verifying, 100},
           {FwStep::restarting, 100}}},
        {61440,
         {61440},
         S{{FwStep::checking, 0},
           {FwStep::uploading, 0},
           {FwStep::uploading, 100},
           {FwStep::verifying, 100},
           {FwStep::restarting, 100}}},
        {61441,
         {61440, 1},
         S{{FwStep::checking, 0},
           {FwStep::uploading, 0},
           {FwStep::uploading, 99},
           {FwStep::uploading, 100},
           {FwStep::verifying, 100},
           {FwStep::restarting, 100}}},
    };
    for (const auto& row : rows) {
        Rig rig;
        // The new version with 15 s of uptime is enough to confirm the update, so these runs end
        // in success.
        rig.probe = [](std::int64_t) { return record("2.5.0", 15); };
        const Bytes image = test::imageOf(row.size);
        // Has to exist before the run to catch its log lines.
        test::LogCapture log;
        EXPECT_EQ(rig.run(image), (FwResult{true, "fw.done", "2.5.0", "", false})) << row.size;
        EXPECT_EQ(rig.steps, row.steps) << row.size;
        std::vector<std::size_t> frames;
        for (const auto& f : rig.printer.received()) {
            if (f.type == EmuType::FW_DATA)
                frames.push_back(f.payload.size());
        }
        EXPECT_EQ(frames, row.frames);
        // With no data frame there is nothing received to compare.
        if (row.size > 0)
            EXPECT_EQ(rig.printer.firmwareReceived(), image);
        // Exactly one greeting means the whole update used one session.
        EXPECT_EQ(rig.printer.helloNames(), std::vector<std::string>{"VANTREL-macOS-update"});
        EXPECT_TRUE(log.mentions("I fw update: VT24A0001234 over wifi, 2.4.1 -> 2.5.0 (" +
                                 std::to_string(row.size) + " B)"));
        EXPECT_TRUE(log.mentions("I fw update: result '' "));
    }
}

TEST(FwUpdater, RefusalsAndBrokenSessionsAreResults) {
    // More than the in-memory pipe holds, so the sending meets what the printer does meanwhile.
    const Bytes image = test::imageOf(10 * 61440 + 5);
    // Answers FW_BEGIN with a result frame: ok = 0, the code, a detail and the version. Returning
    // true keeps the emulator from adding its own reply.
    const auto refuseAtBegin = [](const char* code) {
        return [code](Rig& rig) {
            rig.printer.on(EmuType::FW_BEGIN, [code](EmuSession& s, const EmuFrame&) {
                s.send(EmuType::FW_RESULT, EmuPayload().u8(0).str(code).str("no").str("2.4.1"));
                return true;
            });
        };
    };
    // The same moment, but with a protocol error instead of a firmware result; the error's number
    // selects the key.
    const auto errAtBegin = [](int code) {
        return [code](Rig& rig) {
            rig.printer.on(EmuType::FW_BEGIN, [code](EmuSession& s, const EmuFrame&) {
                s.err(code, "refused");
                return true;
            });
        };
    };
    // Acts on the k-th data frame, counted from 1, and leaves the others to the emulator. The
    // count sits behind a shared pointer so that copies of the hook go on counting together.
    const auto atFrame = [](int k, std::function<void(EmuSession&)> act) {
        return [k, act](Rig& rig) {
            auto count = std::make_shared<int>(0);
            rig.printer.on(EmuType::FW_DATA, [count, k, act](EmuSession& s, const EmuFrame&) {
                if (++*count == k) {
                    act(s);
                    return true;
                }
                return false;
            });
        };
    };
    // Changes what the printer says about itself, for the refusals decided from its state or
    // version. Version parts compare as numbers: 2.10.0 is newer than 2.5.0 although it sorts
    // lower as text.
    const auto status = [](const char* json) {
        return [json](Rig& rig) { rig.printer.setStatusJson(json); };
    };
    const struct {
        const char* what;
        std::function<void(Rig&)> setUp;
        FwResult want;
    } rows[] = {
        {"busy", refuseAtBegin("busy"), result("fw.err.busy", "", "no")},
        {"cable", refuseAtBegin("cable"), result("fw.err.cable", "", "no")},
        {"updating", refuseAtBegin("updating"), result("fw.err.updating", "", "no")},
        {"auth", refuseAtBegin("auth"), result("fw.err.auth", "", "no")},
        {"size", refuseAtBegin("size"), result("fw.err.notfw", "", "no")},
        {"model", refuseAtBegin("model"), result("fw.err.notfw", "", "no")},
        {"older", refuseAtBegin("older"), result("fw.err.older", "", "no")},
        {"corrupt", refuseAtBegin("corrupt"), result("fw.err.corrupt", "", "no")},
        {"incomplete", refuseAtBegin("incomplete"), result("fw.err.connection", "", "no")},
        {"flash", refuseAtBegin("flash"), result("fw.err.flash", "", "no")},
        {"memory", refuseAtBegin("memory"), result("fw.err.memory", "", "no")},
        {"unknown code", refuseAtBegin("gremlins"), result("fw.err.other", "gremlins", "no")},
        {"ERR 2", errAtBegin(2), result("fw.err.auth", "", "")},
        {"ERR 3", errAtBegin(3), result("fw.err.busy", "", "")},
        {"ERR 6", errAtBegin(6), result("fw.err.updating", "", "")},
        {"ERR 1", errAtBegin(1), result("fw.err.other", "protocol", "")},
        {"refusal after 2 frames",
         atFrame(2,
                 [](EmuSession& s) {
                     // Comes while most of the 11 frames are still to be sent, so the updater has
                     // to notice an answer during sending and not just after it.
                     s.send(EmuType::FW_RESULT, EmuPayload().u8(0).str("flash").str("w").str(""));
                 }),
         result("fw.err.flash", "", "w")},
        {"ok before the whole file",
         atFrame(1,
                 [](EmuSession& s) {
                     // An ok after the first frame cannot be about the whole file and is reported
                     // as a protocol fault, not as success.
                     s.send(EmuType::FW_RESULT, EmuPayload().u8(1).str("").str("").str("2.5.0"));
                 }),
         result("fw.err.other", "protocol", "the printer said ok before the whole file was sent")},
        {"dropped", atFrame(2, [](EmuSession& s) { s.drop(); }), result("fw.err.connection")},
        {"refusal, then dropped",
         atFrame(2,
                 [](EmuSession& s) {
                     // The refusal goes out before the drop, and the result must carry its reason;
                     // a bare "connection lost" would hide why the printer stopped.
                     s.send(EmuType::FW_RESULT, EmuPayload().u8(0).str("corrupt").str("crc").str(""));
                     s.drop();
                 }),
         result("fw.err.corrupt", "", "crc")},
        {"already updating", status(R"({"sn":"VT24A0001234","fw":"2.4.1","ota":2})"),
         result("fw.err.updating")},
        {"no version", status(R"({"sn":"VT24A0001234","fw":"2.4"})"),
         result("fw.err.other", "version", "printer reports '2.4'")},
        {"already current", status(R"({"sn":"VT24A0001234","fw":"2.5.0"})"), result("fw.err.current")},
        {"newer already", status(R"({"sn":"VT24A0001234","fw":"2.10.0"})"), result("fw.err.current")},
    };
    for (const auto& row : rows) {
        Rig rig;
        row.setUp(rig);
        FwResult got = rig.run(image);
        // Rows without an expected detail do not fix its wording. Where the session was lost or
        // ended by an error, some text must still be there; it is then removed so the remaining
        // fields can be compared whole.
        if (row.want.detail.empty()) {
            // A lost or ended session's detail is the transport's own sentence.
            if (row.want.key == "fw.err.connection" || std::string(row.what).starts_with("ERR"))
                EXPECT_FALSE(got.detail.empty()) << row.what;
            got.detail.clear();
        }
        EXPECT_EQ(got, row.want) << row.what;
    }
}

TEST(FwUpdater, ConnectFailuresAndOtherPrinters) {
    Rig rig;
    // An error from connecting is returned as a result, with its message as the detail, and does
    // not escape run().
    EXPECT_EQ(
        rig.run(test::imageOf(10), []() -> std::shared_ptr<VtlLink> { throw TransportError("no route"); }),
        result("fw.err.unreachable", "", "no route"));
    // The first run failed before it had a session, so the same rig serves again, now with an
    // emulator that is a different printer. The updater must refuse it and name the serial that
    // answered.
    rig.printer.options().serial = "VT24A0009999";
    EXPECT_EQ(rig.run(test::imageOf(10)), result("fw.err.unreachable", "", "answered as VT24A0009999"));
}

TEST(FwUpdater, CancellingTheUploadClosesTheLink) {
    Rig rig;
    // Data is taken without a verdict, and the long limit below keeps the updater waiting for one,
    // so the cancel is what ends the run.
    rig.printer.on(EmuType::FW_DATA, [](EmuSession&, const EmuFrame&) { return true; });
    rig.answerTimeoutMs = 60000;
    auto task = Task::spawn([&] { return rig.run(test::imageOf(100)); });
    // Makes sure the upload has reached the printer; an earlier cancel could land before there is
    // a link to close.
    ASSERT_TRUE(rig.printer.waitForType(EmuType::FW_DATA));
    task.cancel();
    // A cancel surfaces as an exception and is not turned into an FwResult.
    EXPECT_THROW(task.value(), CancellationError);
}

// The restart watch row by row: old 2.4.1 with 100 s of uptime, probes every 2 s.
TEST(FwUpdater, RestartWatchTable) {
    // The uptime in seconds of a printer that never restarted: 10000 ms after the upload began it
    // is 110. The watch allows 3 s below that, so 107 is no restart and 106 is one.
    const auto expected = [](std::int64_t since) { return 100 + since / 1000; };
    using Probe = std::function<std::optional<BoardInfo>(std::int64_t)>;
    // A restart onto the old version is a rollback, onto a third version "otherver". Answers from
    // another serial, or with an update in progress, settle nothing and run into the timeout.
    const struct {
        const char* what;
        // True when no verdict came. It changes what an unchanged old version means: after a
        // stated success it is a rollback, while without a verdict 6 s of it show that the file
        // was not taken.
        bool uncertain;
        Probe probe;
        FwResult want;
    } rows[] = {
        {"new version, 15 s up", false, [](std::int64_t) { return record("2.5.0", 15); },
         FwResult{true, "fw.done", "2.5.0", "", false}},
        {"new version, only 14 s up", false, [](std::int64_t) { return record("2.5.0", 14); },
         result("fw.err.unconfirmed", "2.5.0", "new version seen, never confirmed")},
        {"14 then 15", false, [](std::int64_t t) { return record("v2.5.0", t < 10000 ? 14 : 15); },
         FwResult{true, "fw.done", "2.5.0", "", false}},
        {"back on the old one after a restart", false, [](std::int64_t) { return record("2.4.1", 5); },
         result("fw.err.rollback", "", "back on 2.4.1")},
        {"new seen, then the old one", false,
         [](std::int64_t t) { return t < 6000 ? record("2.5.0", 3) : record("2.4.1", 200); },
         result("fw.err.rollback", "", "back on 2.4.1")},
        {"success said, never restarted", false, [&](std::int64_t t) { return record("2.4.1", expected(t)); },
         result("fw.err.rollback", "", "never restarted")},
        {"no verdict, old one unchanged for 6 s", true,
         [&](std::int64_t t) { return record("2.4.1", expected(t)); },
         result("fw.err.connection", "",
                "the answer was lost and the printer did not take the file; it keeps its current firmware")},
        {"no verdict, old one only at the very end", true,
         [&](std::int64_t t) {
             // The first answer comes after 120000 ms, too late to be seen unchanged for 6 s
             // before the watch gives up; a timeout is reported, not a lost file.
             return t > 120000 ? std::optional(record("2.4.1", expected(t))) : std::nullopt;
         },
         result("fw.err.timeout", "PRN-1", "", true)},
        {"a third version after a restart", false, [](std::int64_t) { return record("2.4.9", 4); },
         result("fw.err.otherver", "2.4.9", "came back on 2.4.9")},
        {"3 s short is no restart", false, [&](std::int64_t t) { return record("2.4.9", expected(t) - 3); },
         result("fw.err.timeout", "PRN-1", "", true)},
        {"4 s short is a restart", false, [&](std::int64_t t) { return record("2.4.9", expected(t) - 4); },
         result("fw.err.otherver", "2.4.9", "came back on 2.4.9")},
        {"another printer only", false, [](std::int64_t) { return record("2.5.0", 50, 0, "VT24A0009999"); },
         result("fw.err.timeout", "PRN-1", "", true)},
        {"updating all along", false, [](std::int64_t) { return record("2.4.1", 1, 3); },
         result("fw.err.timeout", "PRN-1", "", true)},
        {"nothing answers", true, [](std::int64_t) { return std::optional<BoardInfo>(); },
         result("fw.err.timeout", "PRN-1", "", true)},
    };
    for (const auto& row : rows) {
        // A new rig per row resets the clock, the start mark and the hooks.
        Rig rig;
        if (row.uncertain)
            rig.silentVerdict();
        rig.probe = row.probe;
        EXPECT_EQ(rig.run(test::imageOf(10)), row.want) << row.what;
    }
}

TEST(FwUpdater, WatchShowsThePrinterOwnUpdateAndRestartsTheNotTakenClock) {
    Rig rig;
    rig.silentVerdict();
    // Old version, then an update of its own (ota 1, then 3), old again, then the new one.
    rig.probe = [](std::int64_t t) {
        // The old version is seen for at most 4 s here, short of the 6 s that would count as "not
        // taken".
        if (t <= 4000)
            return record("2.4.1", 100 + t / 1000);
        if (t <= 8000)
            return record("2.4.1", 100 + t / 1000, t <= 6000 ? 1 : 3);
        // Old again from past 8000 up to 12000. Counted from the first sighting this would pass 6
        // s and end the run as a failure; since the update in between restarted the count, the
        // watch lasts until the new version appears.
        if (t <= 12000)
            return record("2.4.1", 100 + t / 1000);
        return record("2.5.0", 20);
    };
    EXPECT_EQ(rig.run(test::imageOf(10)), (FwResult{true, "fw.done", "2.5.0", "", false}));
    // Looks at the end of the step list alone. Verifying is reported a second time because the
    // printer's own update is shown that way, and restarting follows when it is over.
    std::vector<std::pair<FwStep, int>> tail(rig.steps.end() - 3, rig.steps.end());
    EXPECT_EQ(tail, (std::vector<std::pair<FwStep, int>>{
                        {FwStep::verifying, 100}, {FwStep::verifying, 100}, {FwStep::restarting, 100}}));
}

} // namespace
} // namespace vantrel
