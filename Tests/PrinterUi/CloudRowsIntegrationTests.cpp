// The relay rows over the real relay watcher: the check loop calls RemoteLooks::check through the
// relay emulator (its door, its health probe and the printer's end, python3-dissononce) to the
// printer emulator, on a manual clock. A failing health probe leaves the server out of the Server line
// and, once the link has been quiet for 30 s, gives "Not connected" because of KEL Cloud; a refused
// printer gives "Not allowed now" and is not checked again; a printer off the relay (close 4404) is
// "Printer off or offline"; an expired membership shows "Expired" as its time left; every check
// writes one "remote: check of" line.
#include "Printer/CloudRowsModel.h"
#include "Remote/RemoteHealth.h"
#include "Remote/SharedPrinter.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/MainActor.h"
#include "Runtime/ManualClock.h"
#include "Runtime/RunLoop.h"
#include "Support/LogCapture.h"
#include "Support/LoopWait.h"
#include "Support/TempDir.h"
#include "Text/L10n.h"

#include <chrono>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

using nlohmann::json;
using namespace vantrel::test;
using namespace vantrel::test::shared;

struct Relay {
    explicit Relay(json door, const json& printerEnd = json::object())
        : printer(std::move(door), printerEnd) {
        L10n::shared().setLanguage("en");
        MainActor::install(loop);
        RemoteHealth::setNetKind([] { return std::string("wifi"); });
        RemoteBook::setFile(dir / "remote.json");
        record = joinedRecord();
        RemoteBook::put(record);
        source.bySerial = [](const std::string& s) { return RemoteBook::bySerial(s); };
        source.last = [looks = looks](const std::string& id) { return looks->last(id); };
        source.link = [looks = looks](const std::string& id) { return looks->link(id); };
        source.check = [looks = looks](const RemotePrinter& p) { return looks->check(p, 1); };
    }
    ~Relay() {
        loop->runUntilIdle();
        MainActor::install(nullptr);
        RemoteHealth::setNetKind({});
        RemoteBook::setFile(std::nullopt);
    }
    // Runs the main actor until `done`; false after 30 s of real time.
    bool pump(const std::function<bool()>& done) {
        return test::runUntil(*loop, done, std::chrono::seconds(30));
    }
    std::vector<CloudRowsModel::Line> lines(const CloudRowsModel::CloudCheckLoop& l) {
        return CloudRowsModel::lines(serial, l.check(), source, clock->wallMs());
    }
    static std::string value(const std::vector<CloudRowsModel::Line>& lines, const std::string& label) {
        for (const auto& line : lines)
            if (line.label == label)
                return line.value;
        return "(none)";
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000, 1'800'000'000'000);
    ClockOverride over{clock};
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    TempDir dir;
    SharedPrinter printer;
    RemotePrinter record;
    std::shared_ptr<RemoteLooks> looks =
        std::make_shared<RemoteLooks>([] { return me(); }, [] { return "Laptop"; });
    CloudRowsModel::Source source;
};

TEST(CloudRowsIntegration, AFailingHealthProbeBlamesTheServer) {
    Relay f(json{{"name", "door"}, {"health", {{"kind", "status"}, {"status", 503}}}});
    LogCapture log;
    CloudRowsModel::CloudCheckLoop l(f.source, f.clock, {});
    l.start(serial);
    ASSERT_TRUE(f.pump([&] { return l.check().has_value(); }));
    EXPECT_EQ(l.check()->broken(), "server");
    auto lines = f.lines(l);
    EXPECT_EQ(Relay::value(lines, "Server"), "KEL Cloud");
    EXPECT_TRUE(lines[1].value.starts_with("Good")) << "the link answered just now: " << lines[1].value;

    // 31 s later the link is quiet; the check, newer than nothing else, decides.
    f.clock->advance(31'000);
    f.loop->runUntilIdle();
    lines = f.lines(l);
    EXPECT_EQ(lines[1].value, "Not connected");
    EXPECT_EQ(Relay::value(lines, "Why"), "KEL Cloud cannot be reached");
    // Its printer's status is known: the next check comes 60 s after the first, not 20.
    EXPECT_EQ(l.started(), 1);
    f.clock->advance(30'000);
    f.loop->runUntilIdle();
    EXPECT_EQ(l.started(), 2);
    ASSERT_TRUE(f.pump([&] { return log.starting("I remote: check of ").size() == 2; }));
}

TEST(CloudRowsIntegration, ARefusedPrinterIsNotAllowedAndNotCheckedAgain) {
    Relay f(json{{"name", "door"}}, json{{"verdict", 6}});
    LogCapture log;
    CloudRowsModel::CloudCheckLoop l(f.source, f.clock, {});
    l.start(serial);
    ASSERT_TRUE(f.pump([&] { return l.check().has_value(); }));
    const auto lines = f.lines(l);
    EXPECT_EQ(lines[1].value, "Not connected");
    EXPECT_EQ(Relay::value(lines, "Why"), "Not allowed now");
    EXPECT_EQ(RemoteBook::bySerial(serial)->lastVerdict, "Blocked");
    f.clock->advance(120'000);
    f.loop->runUntilIdle();
    EXPECT_EQ(l.started(), 1);
    EXPECT_EQ(log.starting("I remote: check of ").size(), 1u);
}

TEST(CloudRowsIntegration, APrinterOffTheRelayAndAnExpiredOne) {
    {
        Relay f(json{{"name", "door"}, {"behaviour", "close"}, {"closeCode", 4404}});
        CloudRowsModel::CloudCheckLoop l(f.source, f.clock, {});
        l.start(serial);
        ASSERT_TRUE(f.pump([&] { return l.check().has_value(); }));
        const auto lines = f.lines(l);
        EXPECT_EQ(lines[1].value, "Not connected");
        EXPECT_EQ(Relay::value(lines, "Why"), "Printer off or offline");
        // No status known: checked again 20 s later.
        f.clock->advance(20'000);
        f.loop->runUntilIdle();
        EXPECT_EQ(l.started(), 2);
        ASSERT_TRUE(f.pump([&] { return l.check() && !f.loop->pending(); }));
    }
    {
        Relay f(json{{"name", "door"}}, json{{"verdict", 2}});
        CloudRowsModel::CloudCheckLoop l(f.source, f.clock, {});
        l.start(serial);
        ASSERT_TRUE(f.pump([&] { return l.check().has_value(); }));
        const auto lines = f.lines(l);
        EXPECT_EQ(lines.back().value, "Expired");
        f.clock->advance(120'000);
        f.loop->runUntilIdle();
        EXPECT_EQ(l.started(), 1);
    }
}

} // namespace
} // namespace vantrel
