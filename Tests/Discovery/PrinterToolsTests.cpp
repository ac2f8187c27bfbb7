// The small printer tools: restart watch, placement input, log tail, Wi-Fi card,
// names, forgetting and the self-contained printer list.
#include "Discovery/Forget.h"
#include "Discovery/LogTail.h"
#include "Discovery/OtaRestartWatch.h"
#include "Discovery/PlacementInput.h"
#include "Discovery/PrinterList.h"
#include "Discovery/PrinterName.h"
#include "Discovery/WifiCard.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// Feeds fixed values to the small printer tools and compares the results, with time taken from a
// variable that the test moves. board() builds the basic record, which listed() and the Wi-Fi test
// then adapt. The restart watch and the printer list keep state between calls, so the order of the
// steps in their tests matters: each expectation rests on the calls before it. The other tools are
// checked as plain input and output, and the Forget tests use Memory in place of stored settings.
BoardInfo board(std::optional<std::int64_t> ota) {
    BoardInfo b;
    b.serial = "ABCDEF123456";
    b.firmware = "2.4.1";
    b.ready = true;
    b.ota = ota;
    return b;
}

TEST(OtaRestartWatch, TheWindowCountsFromTheLastRecordThatShowedTheUpdate) {
    std::int64_t now = 0;
    // The clock is captured by reference, so each assignment to now moves the watch's time without
    // any waiting.
    OtaRestartWatch watch([&] { return now; });
    const std::string restarting = "state.otarestart", offline = "state.offline";

    EXPECT_EQ(watch.publish(std::nullopt).key(), offline); // nothing seen yet
    // While the printer still answers, its own state is shown. The record with a nonzero ota only
    // starts the window, here at time 0.
    EXPECT_EQ(watch.publish(board(2)).key(), MachineState::from(board(2)).key());
    now = 149'999;
    EXPECT_EQ(watch.publish(std::nullopt).key(), restarting);
    EXPECT_EQ(watch.publish(std::nullopt).key(), restarting); // again and again inside the window
    // The window is 150 000 ms with its end left out: 149 999 is inside, 150 000 is not. The
    // repeated calls above did not extend it.
    now = 150'000;
    EXPECT_EQ(watch.publish(std::nullopt).key(), offline);
    now = 150'001;
    EXPECT_EQ(watch.publish(std::nullopt).key(), offline);

    now = 0;
    watch.publish(board(1));
    now = 100'000;
    watch.publish(board(1));
    now = 200'000;
    // 200 000 - 100 000 = 100 000 ms, still inside the window. Counted from the first record at 0
    // it would be over.
    EXPECT_EQ(watch.publish(std::nullopt).key(), restarting); // counted from 100 000

    // A record with no ota or with 0 ends the window at once: the clock has not moved, yet the
    // next missing answer reads as offline.
    for (std::optional<std::int64_t> calm : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0}}) {
        watch.publish(board(1));
        EXPECT_EQ(watch.publish(board(calm)).key(), MachineState::from(board(calm)).key());
        EXPECT_EQ(watch.publish(std::nullopt).key(), offline);
    }
    watch.publish(board(1));
    watch.reset();
    EXPECT_EQ(watch.publish(std::nullopt).key(), offline);
}

TEST(PlacementInput, Parse) {
    using Texts = std::vector<std::string>;
    // The texts are, in order, shiftY, shiftX, white, left, top and the full-bleed millimetres, as
    // the log line in the next test shows. A decimal comma and surrounding blanks are accepted.
    auto parsed = PlacementInput::parse({" 1,5 ", "-2.25\t", "200", "3", "4.25", "2"});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (PlacementInput{1.5, -2.25, 200, 3, 4.25, 2}));
    // These values sit exactly on the limits, 30 and -30 for lengths, 128 for white and 0 for the
    // last field. The bad rows step just past them, such as 30.01 and 127.
    EXPECT_TRUE(PlacementInput::parse({"30", "-30", "128", "-30", "30", "0"}));
    EXPECT_TRUE(PlacementInput::parse({"1e1", "+2", "+255", ".5", "0", "30"}));

    const Texts good = {"0", "0", "200", "0", "0", "0"};
    struct Row {
        std::size_t field;
        std::string text;
    };
    // Each row spoils one field of a good input, so a refusal can only come from that field. White
    // takes plain digits only: "200.0" and "2e2" are refused although both equal 200, while a
    // length may be written "1e1". Values that are not finite, "1e999" among them, are refused
    // too.
    const std::vector<Row> bad = {
        {0, "30.01"}, {1, "-30.01"}, {3, "30,01"}, {4, "-31"}, {5, "-1"},  {5, "30.5"},  {2, "127"},
        {2, "256"},   {2, "200.0"},  {2, "2e2"},   {2, "2,0"}, {0, ""},    {1, " "},     {0, "inf"},
        {0, "nan"},   {0, "-inf"},   {0, "1.5x"},  {0, "--1"}, {0, "+-1"}, {0, "1e999"}, {4, "0x10"}};
    for (const Row& row : bad) {
        Texts texts = good;
        texts[row.field] = row.text;
        EXPECT_FALSE(PlacementInput::parse(texts)) << row.field << " '" << row.text << "'";
    }
    // There must be exactly six texts. Five and seven are both refused, even when each one is good
    // by itself.
    EXPECT_FALSE(PlacementInput::parse({"0", "0", "200", "0", "0"}));
    EXPECT_FALSE(PlacementInput::parse({"0", "0", "200", "0", "0", "0", "0"}));
}

TEST(PlacementInput, LogLine) {
    const PlacementInput in{1.5, 0, 200, 3, 4.25, 2};
    // Lengths keep at least one decimal, so 3 prints as 3.0. Darkness and the full-bleed switch
    // are arguments, not parsed fields.
    EXPECT_EQ(in.logLine(-1, true),
              "settings: shiftY=1.5 shiftX=0.0 left=3.0 top=4.25 white=200 darkness=-1 fullbleed=true/2.0mm");
    // The edge cases of number printing: a tiny value takes the exponent form, and negative zero
    // keeps its sign.
    const PlacementInput small{0.00001, -1.25, 128, 0.5, -0.0, 0};
    EXPECT_EQ(
        small.logLine(3, false),
        "settings: shiftY=1e-05 shiftX=-1.25 left=0.5 top=-0.0 white=128 darkness=3 fullbleed=false/0.0mm");
}

TEST(LogTail, TodayAndMerge) {
    std::vector<std::string> lines;
    lines.reserve(702);
    for (int i = 0; i < 700; ++i)
        lines.push_back("2025-03-14 10:00:00.000 I line " + std::to_string(i));
    lines.insert(lines.begin(), "2025-03-13 23:59:59.999 I yesterday");
    lines.insert(lines.begin() + 300, "  continued without a date");
    const auto today = LogTail::today(lines, "2025-03-14");
    ASSERT_EQ(today.size(), 500u);
    EXPECT_EQ(today.front(), "2025-03-14 10:00:00.000 I line 200");
    EXPECT_EQ(today.back(), "2025-03-14 10:00:00.000 I line 699");
    lines.resize(502);
    EXPECT_EQ(LogTail::today(lines, "2025-03-14").size(), 500u);
    EXPECT_TRUE(LogTail::today({}, "2025-03-14").empty());

    using L = std::vector<std::string>;
    // B ends the first list and starts the second, and it is kept once. The two C's both come from
    // the second list and both stay.
    EXPECT_EQ(LogTail::merge({"A", "B"}, {"B", "C", "C"}), (L{"A", "B", "C", "C"}));
    EXPECT_EQ(LogTail::merge({"A", "B"}, {}), (L{"A", "B"}));
    EXPECT_EQ(LogTail::merge({}, {"X", "X"}), (L{"X", "X"}));
}

TEST(WifiCard, CardBarsAndWords) {
    EXPECT_EQ(WifiCard::of(std::nullopt), WifiCard{});
    BoardInfo b = board(std::nullopt);
    b.ssid = "home";
    b.rssi = 0;
    b.channel = 6;
    b.ip = "10.0.0.7";
    b.host = "vt.local";
    b.viaDirectAp = true;
    // With viaDirectAp set, the card carries no signal strength. With it cleared, the same rssi of
    // 0 is a real reading and is kept.
    EXPECT_EQ(WifiCard::of(b), (WifiCard{true, "home", true, std::nullopt, 6, "10.0.0.7", "vt.local"}));
    b.viaDirectAp = false;
    EXPECT_EQ(WifiCard::of(b).rssi, 0);

    // The pairs stand on both sides of each step: -55 still gives 4 bars and -56 gives 3. Readings
    // far outside the usual range stay between 1 and 4.
    const std::vector<std::pair<int, int>> steps = {{10, 4},  {-55, 4}, {-56, 3}, {-66, 3},
                                                    {-67, 2}, {-77, 2}, {-78, 1}, {-120, 1}};
    // Indexed by the number of bars. The empty entry only fills place 0, which no row above
    // reaches.
    const char* keys[] = {"", "signal.bad", "signal.weak", "signal.fair", "signal.good"};
    for (auto [rssi, bars] : steps) {
        EXPECT_EQ(WifiCard::bars(rssi), bars) << rssi;
        EXPECT_EQ(WifiCard::signalKey(rssi), keys[bars]) << rssi;
    }
}

TEST(PrinterName, Cloud) {
    // An empty name leaves out the brackets as well.
    EXPECT_EQ(PrinterName::cloud(""), "KEL VANTREL - KEL Cloud");
    EXPECT_EQ(PrinterName::cloud("Office"), "KEL VANTREL - KEL Cloud (Office)");
}

// Holds the three remembered values in plain fields and notes each setter call, so a test can tell
// a field that was cleared from one that was already empty, and in which order they were written.
struct Memory : PrinterMemory {
    std::string serial, ip, host;
    std::vector<std::string> writes;
    std::string printerSerial() const override { return serial; }
    void setPrinterSerial(const std::string& v) override {
        serial = v;
        writes.push_back("serial");
    }
    std::string printerIp() const override { return ip; }
    void setPrinterIp(const std::string& v) override {
        ip = v;
        writes.push_back("ip");
    }
    std::string printerHost() const override { return host; }
    void setPrinterHost(const std::string& v) override {
        host = v;
        writes.push_back("host");
    }
};

Forget::Job job(const std::string& id, bool finished, const std::string& serial) {
    // The lambdas copy their values, so a job stays valid after the arguments of this function are
    // gone.
    return {id, [finished] { return finished; }, [serial] { return serial; }};
}

TEST(Forget, CancelsTheChosenPrintersUnfinishedJobsAndClearsTheMemory) {
    Memory memory;
    memory.serial = "ABCDEF123456";
    memory.ip = "10.0.0.5";
    memory.host = "vt.local";
    // Only job 1 qualifies: its serial matches apart from case and it is unfinished. Job 2 is
    // finished, job 3 belongs to another printer and job 4 has no printer.
    const std::vector<Forget::Job> jobs = {job("1", false, "abcdef123456"), job("2", true, "ABCDEF123456"),
                                           job("3", false, "000000000001"), job("4", false, "")};
    std::vector<std::string> cancelled;
    Forget::apply(memory, jobs, [&](const std::string& id) { cancelled.push_back(id); });
    EXPECT_EQ(cancelled, std::vector<std::string>{"1"});
    EXPECT_EQ(memory.writes, (std::vector<std::string>{"serial", "ip", "host"}));
    EXPECT_EQ(memory.serial + memory.ip + memory.host, "");

    // No printer chosen: jobs that wait for a printer choice stay.
    memory.ip = "10.0.0.5";
    // The first call emptied the remembered serial, which now equals job 4's empty one. That must
    // not count as a match, and the address is cleared all the same.
    Forget::apply(memory, jobs, [&](const std::string& id) { cancelled.push_back(id); });
    EXPECT_EQ(cancelled, std::vector<std::string>{"1"});
    EXPECT_EQ(memory.ip, "");
}

TEST(Forget, OverJobRecords) {
    Memory memory;
    memory.serial = "abcdef123456";
    auto record = [](const std::string& id, JobState state, const std::string& serial) {
        auto r = std::make_shared<JobRecord>(id, "doc", 0);
        r->setState(state);
        r->setPrinterSerial(serial);
        return r;
    };
    // The same rule on real records: queued counts as unfinished, printed as finished.
    const std::vector<std::shared_ptr<JobRecord>> jobs = {record("a", JobState::queued, "ABCDEF123456"),
                                                          record("b", JobState::printed, "ABCDEF123456"),
                                                          record("c", JobState::queued, "000000000001")};
    std::vector<std::string> cancelled;
    Forget::apply(memory, jobs, [&](const std::string& id) { cancelled.push_back(id); });
    EXPECT_EQ(cancelled, std::vector<std::string>{"a"});
    EXPECT_EQ(memory.serial, "");
}

BoardInfo listed(const std::string& serial, const std::string& host = "") {
    BoardInfo b = board(std::nullopt);
    b.serial = serial;
    b.host = host;
    return b;
}

TEST(PrinterList, TicksMissesAndOrder) {
    PrinterList list;
    for (int i = 1; i <= 14; ++i)
        EXPECT_EQ(list.tick(), PrinterList::Action::askKnown) << i;
    EXPECT_EQ(list.tick(), PrinterList::Action::sweep);
    list.tick();
    // reload() starts the count again. Without it the sweep would fall on the 14th tick of the
    // loop below, and the check after the loop would see askKnown.
    list.reload();
    for (int i = 1; i <= 14; ++i)
        list.tick();
    EXPECT_EQ(list.tick(), PrinterList::Action::sweep);

    list.found(listed("CCCCCCCCCCC3", "zed.local"));
    list.found(listed("AAAAAAAAAAA1", "mid.local"));
    list.found(listed("BBBBBBBBBBB2")); // sorts by its serial
    list.found(listed("DDDDDDDDDDD4", "MID.local"));
    EXPECT_EQ(list.count(), 4u);

    // Serials are matched without regard to case, so this is the first miss of AAAAAAAAAAA1.
    list.answer("aaaaaaaaaaa1", std::nullopt);
    list.answer("AAAAAAAAAAA1", listed("CCCCCCCCCCC3")); // another printer: a miss
    // A right answer after two misses sets the count back to zero. Otherwise the next miss would
    // be the third and remove the printer.
    list.answer("AAAAAAAAAAA1", listed("AAAAAAAAAAA1", "mid.local"));
    list.answer("AAAAAAAAAAA1", std::nullopt);
    list.answer("AAAAAAAAAAA1", std::nullopt);
    EXPECT_EQ(list.count(), 4u);
    list.answer("EEEEEEEEEEE5", std::nullopt); // not listed: ignored

    std::vector<std::string> order;
    for (const BoardInfo& b : list.choices("ccccccccccc3"))
        order.push_back(b.serial);
    // Chosen first; "BBBBBBBBBBB2" < "MID" (both of the others) ; ties keep the order found.
    EXPECT_EQ(order,
              (std::vector<std::string>{"CCCCCCCCCCC3", "BBBBBBBBBBB2", "AAAAAAAAAAA1", "DDDDDDDDDDD4"}));

    list.answer("AAAAAAAAAAA1", std::nullopt); // the third miss in a row
    order.clear();
    // known() keeps the order in which printers were found, C, A, B, D, now without A. Sorting by
    // host belongs to choices().
    for (const BoardInfo& b : list.known())
        order.push_back(b.serial);
    EXPECT_EQ(order, (std::vector<std::string>{"CCCCCCCCCCC3", "BBBBBBBBBBB2", "DDDDDDDDDDD4"}));
    list.clear();
    EXPECT_EQ(list.count(), 0u);
}

} // namespace
} // namespace vantrel
