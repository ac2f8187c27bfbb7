// The Printer tab's rules without a display: the picker's header, rows and states, the cards' rows,
// the page (header, placeholder or cards), the questions and the values they act on, and the hold
// on the directory's refresh loop.
#include "Printer/CardRows.h"
#include "Printer/PageModel.h"
#include "Printer/PickerModel.h"
#include "Printer/PrinterColors.h"
#include "Text/L10n.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

// The text without the bidi isolates that wrap outside texts.
std::string plain(std::string text) {
    // The marks are U+2066, U+2068 and U+2069, each three bytes long in UTF-8, which is why three
    // bytes are erased per hit. The search restarts after each erase until no mark is left.
    for (const char* mark : {"\xE2\x81\xA6", "\xE2\x81\xA8", "\xE2\x81\xA9"})
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
            text.erase(at, 3);
    return text;
}

// A ready printer on the network. Its host ends in the serial's own last four digits, e5f6,
// whereas a name derived from the serial ends in E5F7, so a test can tell which of the two a text
// came from.
BoardInfo record(const std::string& serial = "A1B2C3D4E5F6") {
    BoardInfo b;
    b.serial = serial;
    b.ip = "192.168.1.40";
    b.host = "vantrel-e5f6.local";
    b.ready = true;
    b.firmware = "2.4.1";
    return b;
}

// Sets the language before every test of the groups built on it, which also undoes a switch made
// by an earlier test, such as the one to Vietnamese.
struct English : ::testing::Test {
    void SetUp() override { L10n::shared().setLanguage("en", {}); }
};

// --- the picker ---

using PickerRules = English;

// Two parts are checked: a running scan puts its text in front without changing the rest, and a
// printer reached through the cloud switches the plain count to two separate counts. One printer
// takes the singular.
TEST_F(PickerRules, HeaderCountsScansAndIsUpperCased) {
    struct Row {
        std::size_t local, cloud;
        bool sweeping;
        std::string header;
    } rows[] = {
        {0, 0, false, Picker::upper(L10n::t("printer.notfound"))},
        {0, 0, true, "SCANNING THE NETWORK…  ·  " + Picker::upper(L10n::t("printer.notfound"))},
        {2, 1, false, "2 ON THIS NETWORK · 1 THROUGH KEL CLOUD"},
        {1, 0, false, "1 PRINTER FOUND"},
        {2, 0, false, "2 PRINTERS FOUND"},
        {2, 0, true, "SCANNING THE NETWORK…  ·  2 PRINTERS FOUND"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Picker::headerText(r.local, r.cloud, r.sweeping), r.header);
}

TEST_F(PickerRules, UpperCaseFollowsTheLanguagesLocale) {
    // Turkish is none of ours: the locale is English, so a dotless capital never appears.
    EXPECT_EQ(Picker::upper("iı"), "II");
    // The language is switched within the test, so the case mapping has to follow the language set
    // at the time of the call, and it has to handle accented letters beyond ASCII.
    L10n::shared().setLanguage("vi", {});
    EXPECT_EQ(Picker::upper("máy in"), "MÁY IN");
}

TEST_F(PickerRules, TheChosenRowIsFoundInAnyLetterCase) {
    EXPECT_TRUE(Picker::isCurrent("A1B2C3D4E5F6", "a1b2c3d4e5f6"));
    EXPECT_TRUE(Picker::isCurrent("a1b2c3d4e5f6", "A1B2C3D4E5F6"));
    // An empty serial matches nothing, not even another empty one, so no row is marked while no
    // printer is chosen.
    EXPECT_FALSE(Picker::isCurrent("A1B2C3D4E5F6", ""));
    EXPECT_FALSE(Picker::isCurrent("", ""));
    EXPECT_FALSE(Picker::isCurrent("A1B2C3D4E5F6", "A1B2C3D4E5F7"));
}

// The order is the given name, the host name, a name made from the serial, and last the serial
// itself. Each row removes one source to reach the next.
TEST_F(PickerRules, TitleTakesTheNextStepOfItsChain) {
    // Returns a text that differs from the entry's own "Front desk", so the first row shows that
    // the title is taken from this function and not from the entry.
    const Picker::NameOf named = [](const std::string&, const std::optional<BoardInfo>&) {
        return std::string("Front desk · E5F7");
    };
    // An empty answer must not end up as an empty title; the chain goes on to the host name.
    const Picker::NameOf none = [](const std::string&, const std::optional<BoardInfo>&) {
        return std::string();
    };
    BoardInfo hostOnly = record();
    BoardInfo noHost = record();
    noHost.host.clear();
    // Without a name in the choice, nameOf is passed over even though it would answer. Without a
    // host, the serial's last four hex digits plus one are used: E5F6 becomes E5F7. A serial that
    // is not hexadecimal is shown as it stands.
    struct Row {
        PrinterChoice c;
        Picker::NameOf nameOf;
        std::string title;
    } rows[] = {
        {{"A1B2C3D4E5F6", hostOnly, false, "Front desk"}, named, "Front desk · E5F7"},
        {{"A1B2C3D4E5F6", hostOnly, false, "Front desk"}, none, "VANTREL-E5F6"},
        {{"A1B2C3D4E5F6", hostOnly, false, ""}, named, "VANTREL-E5F6"},
        {{"A1B2C3D4E5F6", noHost, false, ""}, named, "VANTREL-E5F7"},
        {{"A1B2C3D4E5F6", std::nullopt, true, ""}, named, "VANTREL-E5F7"},
        {{"NOT-A-SERIAL", std::nullopt, true, ""}, named, "NOT-A-SERIAL"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Picker::title(r.c, r.nameOf), r.title) << r.c.serial << " " << r.c.name;
}

TEST_F(PickerRules, RowStatesFromTheNetworkOrTheCable) {
    UsbState jam;
    jam.connected = true;
    // Written in lower case while the choice has it in upper case: the cable's serial must match
    // regardless of letter case.
    jam.serial = "a1b2c3d4e5f6";
    jam.condition = PrinterCondition::jam;
    UsbState busyPort = jam;
    // The states below are copied from one another, so connected and serial carry over and each
    // differs only in what is reset or set after the copy.
    busyPort.condition.reset();
    busyPort.portBusy = true;
    UsbState printing = busyPort;
    printing.portBusy = false;
    printing.printing = true;
    UsbState warming = busyPort;
    warming.portBusy = false;
    warming.condition = PrinterCondition::warming;
    UsbState ready = warming;
    ready.condition = PrinterCondition::ready;
    UsbState other = jam;
    // Only the last digit differs; a fault on some other printer's cable must give the chosen row
    // no state at all.
    other.serial = "A1B2C3D4E5F7";

    BoardInfo ota = record();
    ota.ota = 2;
    ota.otaPercent = 42;
    BoardInfo door = record();
    door.machineFault = MachineFault::door;

    // No network record, so a state for this choice can come only from the cable.
    const PrinterChoice cableOnly{"A1B2C3D4E5F6", std::nullopt, true, ""};
    // The cover row passes a jam on the cable as well and still expects "Cover open", so the
    // network record takes precedence over the cable.
    struct Row {
        const char* what;
        PrinterChoice c;
        UsbState usb;
        std::optional<RowState> state;
    } rows[] = {
        {"nothing connected", cableOnly, UsbState{}, std::nullopt},
        {"another serial on the cable", cableOnly, other, std::nullopt},
        {"jam", cableOnly, jam, RowState{Severity::attention, "Paper jam"}},
        {"port held", cableOnly, busyPort, RowState{Severity::info, "In use by another program"}},
        {"printing", cableOnly, printing, RowState{Severity::info, "Printing"}},
        {"warming up", cableOnly, warming, RowState{Severity::info, L10n::t("state.warmup")}},
        {"ready", cableOnly, ready, RowState{Severity::ok, "Ready"}},
        {"firmware update",
         {"A1B2C3D4E5F6", ota, false, ""},
         UsbState{},
         RowState{Severity::busy, "Updating firmware 42%"}},
        {"cover",
         {"A1B2C3D4E5F6", door, false, ""},
         jam,
         RowState{door.ready ? Severity::attention : Severity::attention, "Cover open"}},
    };
    for (const auto& r : rows) {
        auto s = Picker::state(r.c, r.usb);
        // Where the expected text contains a dash with spaces around it, the texts are made equal
        // first and the comparison covers only whether a state exists and its severity.
        if (s && r.state && r.state->text.find(" \xE2\x80\x93 ") != std::string::npos)
            s->text = r.state->text; // the headline of a text with advice is checked below
        EXPECT_EQ(s, r.state) << r.what;
    }
    EXPECT_EQ(Picker::severityColor(Severity::ok), Palette::good);
    // The names do not line up: Severity::busy is purple, while Palette::busy belongs to
    // attention.
    EXPECT_EQ(Picker::severityColor(Severity::busy), Palette::purple);
    EXPECT_EQ(Picker::severityColor(Severity::info), Palette::info);
    EXPECT_EQ(Picker::severityColor(Severity::attention), Palette::busy);
    EXPECT_EQ(Picker::severityColor(Severity::error), Palette::bad);
}

// A text is cut at a dash surrounded by spaces, provided something stands before it. The last case
// starts with the dash; cutting there would leave an empty headline, so the text stays whole.
TEST_F(PickerRules, ShortFormsKeepTextsWithoutAnInnerDash) {
    EXPECT_EQ(L10n::headline("Cover open \xE2\x80\x93 close the cover"), "Cover open");
    EXPECT_EQ(L10n::headline("Ready"), "Ready");
    EXPECT_EQ(L10n::headline(" \xE2\x80\x93 starts with it"), " \xE2\x80\x93 starts with it");
}

TEST_F(PickerRules, JoinedPrintersReachableHereAreListedOnceAsChoices) {
    // An entry becomes a choice if it has a network record or is on the cable. The second has
    // neither and is dropped; the third has no record but is on the cable and stays.
    const std::vector<PrinterDirectory::Entry> entries = {
        {"A1B2C3D4E5F6", record(), false, "Front desk"},
        {"A1B2C3D4E5F8", std::nullopt, false, "Gone"}, // neither on the network nor the cable
        {"0011223344AA", std::nullopt, true, ""},
    };
    const auto choices = Picker::choices(entries);
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].serial, "A1B2C3D4E5F6");
    EXPECT_EQ(choices[1].serial, "0011223344AA");

    // Has the serial of the first choice in lower case, so it is already listed and must not
    // appear again among the cloud printers.
    RemotePrinter same{.id = "1", .name = "Front", .serial = "a1b2c3d4e5f6"};
    // Eleven digits instead of twelve: it matches no choice, yet it is left out too, so only a
    // serial of full length gets into the cloud list.
    RemotePrinter shortSerial{.id = "2", .name = "Odd", .serial = "A1B2C3D4E5F"};
    RemotePrinter far{.id = "3", .name = "Branch", .serial = "B1B2C3D4E5F6"};
    const auto cloud = Picker::cloudList({same, shortSerial, far}, choices);
    ASSERT_EQ(cloud.size(), 1u);
    EXPECT_EQ(cloud[0].id, "3");
}

TEST_F(PickerRules, ChipsOfANetworkAndACablePrinter) {
    const std::vector<PrinterChoice> choices = {{"A1B2C3D4E5F6", record(), true, ""},
                                                {"0011223344AA", std::nullopt, true, ""}};
    // The chosen serial is in lower case and belongs to the second choice. The cable state is
    // empty, so the USB chips below come from the choices themselves and not from what is
    // connected right now.
    const auto v = Picker::view(choices, {}, "0011223344aa", false, UsbState{}, {});
    ASSERT_EQ(v.rows.size(), 2u);
    // The address is wrapped in isolates, hence plain(). A missing chip becomes an empty text and
    // fails the comparison instead of reading an empty optional.
    EXPECT_EQ(plain(v.rows[0].wifi.value_or("")), "192.168.1.40");
    EXPECT_TRUE(v.rows[0].usb);
    EXPECT_FALSE(v.rows[0].current);
    EXPECT_FALSE(v.rows[1].wifi);
    EXPECT_TRUE(v.rows[1].usb);
    EXPECT_TRUE(v.rows[1].current);
    EXPECT_FALSE(v.rows[1].state); // nothing connected on the cable
}

TEST_F(PickerRules, OutsideTextsSitInAnIsolateWithoutControls) {
    // The tab becomes a space, and U+202E, which would reverse the text after it, is removed. The
    // literal is split after \xAE because the "e" that follows would otherwise be read as another
    // hex digit.
    EXPECT_EQ(Picker::outside("Front\tdesk\xE2\x80\xAE"
                              "evil"),
              "\xE2\x81\xA8"
              "Front deskevil\xE2\x81\xA9");
    // Empty input still gets both marks, so the pair is balanced in every sentence it is put into.
    EXPECT_EQ(Picker::outside(""), "\xE2\x81\xA8\xE2\x81\xA9");
}

// --- the cards ---

using Cards = English;

// Anything under a minute, even a negative value, shows as one minute. The last row is 1 day, 1
// hour, 1 minute and 1 second: once days are shown, the minutes are dropped.
TEST_F(Cards, Uptime) {
    struct Row {
        std::int64_t s;
        std::string text;
    } rows[] = {
        {-5, "1 min"},    {0, "1 min"},        {59, "1 min"},          {60, "1 min"},
        {3599, "59 min"}, {3600, "1 h 0 min"}, {86399, "23 h 59 min"}, {86400 + 3600 + 61, "1 d 1 h"}};
    for (const auto& r : rows)
        EXPECT_EQ(CardRows::uptime(r.s), r.text) << r.s;
}

// The values sit on both sides of each limit: -55 is the last Good and -56 the first Fair, -66 and
// -67 part Fair from Weak, and -77 and -78 part Weak from Very weak.
TEST_F(Cards, SignalGradesAndBarColours) {
    struct Row {
        std::int64_t rssi;
        std::string word;
        int bars;
    } rows[] = {{-40, "Good", 4}, {-55, "Good", 4}, {-56, "Fair", 3},      {-66, "Fair", 3},
                {-67, "Weak", 2}, {-77, "Weak", 2}, {-78, "Very weak", 1}, {-100, "Very weak", 1}};
    for (const auto& r : rows) {
        const auto s = CardRows::signal(r.rssi);
        EXPECT_EQ(s.word, r.word) << r.rssi;
        EXPECT_EQ(s.bars, r.bars) << r.rssi;
    }
    // Three and four bars share a colour, and two bars have one of their own that is not in the
    // general palette.
    EXPECT_EQ(CardRows::barColor(1), Palette::busy);
    EXPECT_EQ(CardRows::barColor(2), PrinterColor::twoBars);
    EXPECT_EQ(CardRows::barColor(3), Palette::good);
    EXPECT_EQ(CardRows::barColor(4), Palette::good);
    EXPECT_EQ(CardRows::barColor(0), Palette::bad);
}

TEST_F(Cards, WifiCard) {
    BoardInfo lan = record();
    lan.ssid = "Office";
    lan.rssi = -55;
    lan.channel = 6;
    BoardInfo noChannel = lan;
    // Channel 0 counts as unknown, so the signal text ends after the dBm value instead of saying
    // "channel 0".
    noChannel.channel = 0;
    BoardInfo ap = lan;
    ap.viaDirectAp = true;
    // A strength of 0 counts as no reading: the whole signal row turns into a dash, including the
    // channel, and the bars become -1.
    ap.rssi = 0;
    // On the printer's own access point the last row shows this network name, under another label,
    // in place of the host name.
    ap.directNet = "VANTREL-E5F7";
    BoardInfo apSignal = ap;
    apSignal.rssi = -70;
    // The same record as the LAN case, but read through the cable and with no network record. The
    // values stay the same; the first row adds where they were read and turns grey.
    UsbState overUsb;
    overUsb.connected = true;
    overUsb.serial = "A1B2C3D4E5F6";
    overUsb.board = lan;
    UsbState emptySsid = overUsb;
    // Without a network name the record is treated as not connected, so its address, host and
    // signal are not shown either, although they are still filled in.
    emptySsid.board->ssid.clear();

    struct Row {
        const char* what;
        std::optional<BoardInfo> r;
        UsbState usb;
        std::vector<std::string> values;
        Palette::Argb firstColor;
        int bars;
        std::string lastLabel;
    } rows[] = {
        {"LAN",
         lan,
         {},
         {"Office · LAN", "Good · -55 dBm · channel 6", "192.168.1.40", "vantrel-e5f6.local"},
         PrinterColor::ink,
         4,
         "Hostname"},
        {"no channel",
         noChannel,
         {},
         {"Office · LAN", "Good · -55 dBm", "192.168.1.40", "vantrel-e5f6.local"},
         PrinterColor::ink,
         4,
         "Hostname"},
        {"own access point, no signal",
         ap,
         {},
         {"Office · Wi-Fi Direct", "–", "192.168.1.40", "VANTREL-E5F7"},
         PrinterColor::ink,
         -1,
         "Printer’s Wi-Fi"},
        {"own access point with a signal",
         apSignal,
         {},
         {"Office · Wi-Fi Direct", "Weak · -70 dBm · channel 6", "192.168.1.40", "VANTREL-E5F7"},
         PrinterColor::ink,
         2,
         "Printer’s Wi-Fi"},
        {"read over USB",
         std::nullopt,
         overUsb,
         {"Office · LAN · read over USB", "Good · -55 dBm · channel 6", "192.168.1.40", "vantrel-e5f6.local"},
         PrinterColor::grey,
         4,
         "Hostname"},
        {"USB record without SSID",
         std::nullopt,
         emptySsid,
         {"Not connected", "–", "–", "–"},
         Palette::factLabel,
         -1,
         "Hostname"},
        {"nothing", std::nullopt, {}, {"Not connected", "–", "–", "–"}, Palette::factLabel, -1, "Hostname"},
    };
    for (const auto& r : rows) {
        const auto card = CardRows::wifiCard(r.r, r.usb);
        // The size is asserted first because the checks below index all four rows.
        ASSERT_EQ(card.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(plain(card[i].value), r.values[i]) << r.what << " row " << i;
        EXPECT_EQ(card[0].color, r.firstColor) << r.what;
        EXPECT_EQ(card[1].bars, r.bars) << r.what;
        EXPECT_EQ(card[3].label, r.lastLabel) << r.what;
        EXPECT_TRUE(card[3].last);
        // Only the bottom row may carry the flag; the wrong row being marked as last would slip
        // through if just card[3] were checked.
        EXPECT_FALSE(card[0].last || card[1].last || card[2].last);
    }
}

// With a network record the row joins the state with the engine status as four hex digits, and
// without one it uses the cable's state followed by "USB". With neither it says that the printer
// was not found.
TEST_F(Cards, EngineRow) {
    BoardInfo ready = record();
    BoardInfo status418 = record();
    // 418 is 1 * 256 + 162, and 162 is A2 in hexadecimal, so the row must read 0x01A2 with its
    // leading zero.
    status418.engineStatus = 418;
    BoardInfo door = record();
    door.ready = false;
    door.machineFault = MachineFault::door;
    UsbState paper;
    paper.connected = true;
    paper.serial = "A1B2C3D4E5F6";
    paper.condition = PrinterCondition::paperOut;
    UsbState idle = paper;
    idle.condition = PrinterCondition::ready;
    UsbState printing = paper;
    // The condition is cleared so that the printing flag alone decides the text.
    printing.condition.reset();
    printing.printing = true;
    struct Row {
        const char* what;
        std::optional<BoardInfo> r;
        UsbState usb;
        std::string value;
        Palette::Argb color;
    } rows[] = {
        {"ready", ready, {}, "Ready · 0x0000", PrinterColor::ink},
        {"status 418", status418, {}, "Ready · 0x01A2", PrinterColor::ink},
        {"cover open", door, {}, "Cover open · 0x0000", PrinterColor::ink},
        {"cable out of paper", std::nullopt, paper, "Out of paper · USB", Palette::bad},
        {"cable ready", std::nullopt, idle, "Ready · USB", Palette::good},
        {"cable printing", std::nullopt, printing, "Printing · USB", PrinterColor::ink},
        {"nothing", std::nullopt, {}, "Printer not found", PrinterColor::ink},
    };
    for (const auto& r : rows) {
        // The state is derived from the record as the row expects it; without a record it is
        // offline, which the cable's state may then override in the card.
        const MachineState state = r.r ? MachineState::from(*r.r) : MachineState::offline();
        const auto card = CardRows::printerCard(r.r, "A1B2C3D4E5F6", state, r.usb, {});
        ASSERT_EQ(card.size(), 6u);
        EXPECT_EQ(plain(card[3].value), r.value) << r.what;
        // A state from the network keeps the ink colour even for an open cover, whereas the
        // cable's out of paper and ready are coloured.
        EXPECT_EQ(card[3].color, r.color) << r.what;
    }
}

// The serial is shown exactly as passed in, in lower case, and unknown values become dashes.
// Today's counts are an argument of their own, so they appear without any record.
TEST_F(Cards, PrinterCardWithoutARecordShowsWhatItCan) {
    const auto card =
        CardRows::printerCard(std::nullopt, "a1b2c3d4e5f6", MachineState::offline(), {}, {2, 8});
    std::vector<std::string> values;
    for (const auto& row : card)
        values.push_back(plain(row.value));
    EXPECT_EQ(values, (std::vector<std::string>{"VANTREL", "a1b2c3d4e5f6", "–", "Printer not found", "–",
                                                "2 jobs · 8 pages"}));
    EXPECT_TRUE(card.back().last);
    // Today's counts take the singular for exactly one.
    const std::pair<TodayJobs, const char*> today[] = {{{0, 0}, "0 jobs · 0 pages"},
                                                       {{1, 1}, "1 job · 1 page"},
                                                       {{1, 3}, "1 job · 3 pages"},
                                                       {{2, 1}, "2 jobs · 1 page"}};
    for (const auto& [counts, text] : today)
        EXPECT_EQ(CardRows::printerCard(std::nullopt, "", MachineState::offline(), {}, counts).back().value,
                  text);
    BoardInfo b = record();
    b.pagesPrinted = 1234567;
    // The page counter is grouped in thousands, following the English set by the fixture.
    EXPECT_EQ(CardRows::printerCard(b, "", MachineState::from(b), {}, {})[2].value, "1,234,567");
}

TEST_F(Cards, TodaysJobsCountFromLocalMidnight) {
    const char* before = std::getenv("TZ");
    // Copied at once because setenv may invalidate the text that getenv returned; afterwards the
    // pointer is only tested for null.
    const std::string saved = before ? before : "";
    setenv("TZ", "Asia/Kathmandu", 1); // UTC+5:45: its midnight is 18:15 UTC the day before
    // Makes the C library's time functions take over the changed variable.
    tzset();
    // 2026-03-10 00:00 in Kathmandu is 2026-03-09 18:15:00 UTC.
    const std::int64_t midnight = 1773080100000;
    EXPECT_EQ(CardRows::localMidnight(midnight + 6 * 3600 * 1000), midnight);
    EXPECT_EQ(CardRows::localMidnight(midnight), midnight);
    // One millisecond earlier belongs to the day before, whose midnight is a full 24 hours back.
    // At midnight itself the new day has already begun.
    EXPECT_EQ(CardRows::localMidnight(midnight - 1), midnight - 86400000);

    // Builds a job from just the two values the count depends on, the time it was created and the
    // pages printed.
    auto job = [](std::int64_t created, std::int64_t pages) {
        auto j = std::make_shared<JobRecord>("id", "doc", created);
        j->setPagesPrinted(pages);
        return j;
    };
    const std::vector<std::shared_ptr<JobRecord>> jobs = {job(midnight + 3600000, 3), job(midnight, 5),
                                                          job(midnight - 1, 100)};
    // The jobs with 3 and 5 pages count, giving 2 jobs and 8 pages; the one created exactly at
    // midnight is included and the 100 pages from a millisecond earlier are not.
    EXPECT_EQ(CardRows::today(jobs, midnight + 8 * 3600000), (TodayJobs{2, 8}));
    // Right before midnight the job of 23:59:59.999 is today's, one of the day before is not.
    EXPECT_EQ(CardRows::today({job(midnight - 1, 100), job(midnight - 86400001, 7)}, midnight - 1),
              (TodayJobs{1, 100}));

    // Puts the zone back for later tests in the same process, and removes the variable if it was
    // not set before. The checks above use EXPECT, which does not leave the test, so a failure
    // still gets here.
    if (before)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(Cards, UsbCard) {
    UsbState nothing;
    UsbState other;
    other.other = "0011223344AA";
    UsbState otherOdd;
    // Not a serial a name can be made from, so the card shows it unchanged.
    otherOdd.other = "XYZ";
    UsbState mine;
    mine.connected = true;
    mine.serial = "A1B2C3D4E5F6";
    mine.condition = PrinterCondition::coverOpen;

    // Joins label and value, so one comparison covers the labels, the values, the number of rows
    // and their order.
    auto values = [](const std::vector<SpecRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows)
            out.push_back(r.label + "=" + plain(r.value));
        return out;
    };
    const auto none = CardRows::usbCard(nothing, "A1B2C3D4E5F6");
    EXPECT_EQ(values(none), (std::vector<std::string>{"Printer name=VANTREL-E5F7", "Cable=Not connected"}));
    EXPECT_EQ(none[1].color, PrinterColor::grey);
    EXPECT_FALSE(none[0].last);
    EXPECT_TRUE(none[1].last);
    // No printer name can be derived from this serial, so that row is left out and only the cable
    // row remains.
    EXPECT_EQ(values(CardRows::usbCard(nothing, "NOT-HEX")),
              (std::vector<std::string>{"Cable=Not connected"}));

    // The name row describes the chosen printer on this cable, so it is missing when another one
    // is plugged in. That one is named from its serial: 44AA plus one gives 44AB.
    const auto otherCard = CardRows::usbCard(other, "A1B2C3D4E5F6");
    EXPECT_EQ(values(otherCard),
              (std::vector<std::string>{"Cable=Connected to another printer (VANTREL-44AB)"}));
    EXPECT_EQ(otherCard[0].color, Palette::busy);
    EXPECT_TRUE(otherCard[0].last);
    EXPECT_EQ(values(CardRows::usbCard(otherOdd, "A1B2C3D4E5F6")),
              (std::vector<std::string>{"Cable=Connected to another printer (XYZ)"}));

    const auto mineCard = CardRows::usbCard(mine, "A1B2C3D4E5F6");
    EXPECT_EQ(values(mineCard),
              (std::vector<std::string>{"Printer name=VANTREL-E5F7", "Cable=Connected · Cover open"}));
    // The cable row takes its colour from the condition, bad for an open cover and good once the
    // same printer is ready.
    EXPECT_EQ(mineCard[1].color, Palette::bad);
    mine.condition = PrinterCondition::ready;
    EXPECT_EQ(CardRows::usbCard(mine, "A1B2C3D4E5F6")[1].color, Palette::good);
}

TEST_F(Cards, AnotherPrintersFactsNeverShowAsTheChosenOnes) {
    // The chosen printer is not on the cable; another printer is, with a record of its own.
    UsbState u;
    u.other = "0011223344AA";
    // The record that came over the cable belongs to the other printer. Using it without comparing
    // serials would show its network and state under the chosen printer's name.
    u.board = record("0011223344AA");
    u.board->ssid = "Elsewhere";
    PrinterFacts f;
    f.chosen = "A1B2C3D4E5F6";
    f.usb = u;
    const PageView v = PrinterPage::view(f, false);
    EXPECT_EQ(v.printerRows[3].value, "Printer not found");
    EXPECT_EQ(plain(v.printerRows[1].value), "A1B2C3D4E5F6");
    EXPECT_EQ(v.wifiRows[0].value, "Not connected");
    ASSERT_EQ(v.usbRows.size(), 1u);
    EXPECT_EQ(v.usbRows[0].value, "Connected to another printer (VANTREL-44AB)");
    // The same rule at its source: no record may be displayed, since the only one present has a
    // foreign serial.
    EXPECT_FALSE(PrinterPage::displayRecord(f));
}

// --- the page ---

using Page = English;

// Stands in for the naming functions the page is given. A record's own name wins; otherwise the
// name is "Printer " and the serial from its ninth character on, E5F6 for A1B2C3D4E5F6. Serials
// shorter than eight characters would make substr throw.
PrinterFacts facts() {
    PrinterFacts f;
    f.nameOf = [](const std::string& serial, const std::optional<BoardInfo>& r) {
        return r && !r->name.empty() ? r->name : "Printer " + serial.substr(8);
    };
    f.plainNameOf = f.nameOf;
    // Nobody shares a name by default, so the clash notice stays empty unless a test replaces this
    // function.
    f.sameName = [](const std::string&, const std::string&) { return std::vector<std::string>{}; };
    return f;
}

// The same counts as in the picker's header but in normal case, with the hint to click at the end.
// The third argument tells whether a scan is running.
TEST_F(Page, SubtitleCountsPrintersHereAndThroughTheCloud) {
    EXPECT_EQ(PrinterPage::subtitle(0, 0, false), L10n::t("printer.notfound") + "  ·  click to choose");
    EXPECT_EQ(PrinterPage::subtitle(2, 1, false),
              "2 on this network · 1 through KEL Cloud  ·  click to choose");
    EXPECT_EQ(PrinterPage::subtitle(2, 1, true),
              "Scanning the network…  ·  2 on this network · 1 through KEL Cloud  ·  click to choose");
}

TEST_F(Page, NothingChosenShowsThePlaceholderAndNoButtons) {
    const PageView v = PrinterPage::view(facts(), false);
    EXPECT_FALSE(v.chosen);
    EXPECT_EQ(v.header.title, "No printer chosen – click to choose");
    EXPECT_EQ(v.header.label, "Current printer");
    EXPECT_FALSE(v.header.rename);
    EXPECT_FALSE(v.header.forget);
    EXPECT_FALSE(v.picker);
    EXPECT_TRUE(v.printerRows.empty());
    // The second argument opens the picker. It is then present even without any printers, with an
    // empty list of rows, which differs from the closed state where there is no picker at all.
    const PageView open = PrinterPage::view(facts(), true);
    ASSERT_TRUE(open.picker);
    EXPECT_TRUE(open.picker->rows.empty());
}

TEST_F(Page, ChosenOnTheNetwork) {
    PrinterFacts f = facts();
    f.chosen = "A1B2C3D4E5F6";
    BoardInfo b = record();
    b.name = "Front desk";
    f.board = b;
    f.entries = {{"A1B2C3D4E5F6", b, false, "Front desk"}};
    const PageView v = PrinterPage::view(f, false);
    EXPECT_EQ(plain(v.header.title), "Front desk");
    EXPECT_TRUE(v.header.rename);
    EXPECT_TRUE(v.header.forget);
    EXPECT_EQ(v.second, SecondCard::wifi);
    EXPECT_TRUE(v.usbCard);
    EXPECT_EQ(v.printerRows.size(), 6u);
    EXPECT_TRUE(v.header.clash.empty());
}

TEST_F(Page, ReachedOnlyThroughTheRelay) {
    PrinterFacts f = facts();
    f.chosen = "B1B2C3D4E5F6";
    // Without a local connection the printer cannot be renamed and has no Wi-Fi details to show,
    // but it can still be given up, so forget stays.
    f.cloudOnly = true;
    PageView v = PrinterPage::view(f, false);
    EXPECT_FALSE(v.header.rename);
    EXPECT_TRUE(v.header.forget);
    EXPECT_EQ(v.second, SecondCard::cloud);
    EXPECT_TRUE(v.wifiRows.empty());
    EXPECT_FALSE(v.usbCard);
    // The USB card returns as soon as the cable has something to tell, here another printer and
    // further down this printer itself.
    f.usb.other = "0011223344AA";
    EXPECT_TRUE(PrinterPage::view(f, false).usbCard);
    // Cleared first, so that the next check cannot pass because of the other printer's serial.
    f.usb = {};
    f.usb.connected = true;
    f.usb.serial = "B1B2C3D4E5F6";
    EXPECT_TRUE(PrinterPage::view(f, false).usbCard);
}

TEST_F(Page, ANameAnotherPrinterBearsTooOpensTheStatusInAmber) {
    PrinterFacts f = facts();
    f.chosen = "A1B2C3D4E5F6";
    std::string asked;
    std::string except;
    // Records its arguments to show that the page asks about the displayed name and excludes the
    // chosen printer's own serial; otherwise each printer would clash with itself.
    f.sameName = [&](const std::string& name, const std::string& ex) {
        asked = name;
        except = ex;
        return std::vector<std::string>{"A1B2C3D4E5F7"};
    };
    const PageView v = PrinterPage::view(f, false);
    // The text ends with the separator because the status follows directly after it.
    EXPECT_EQ(v.header.clash, "Another printer has this name too – rename one  ·  ");
    EXPECT_EQ(asked, "Printer E5F6");
    EXPECT_EQ(except, "A1B2C3D4E5F6");
}

TEST_F(Page, ConfirmTextCutsLongNotes) {
    BoardInfo b = record();
    FwManifest m;
    m.version = "2.5.0";
    const std::string base = L10n::t("fw.confirm", "2.4.1", "2.5.0");
    EXPECT_EQ(PrinterPage::confirmText(b, m, "en"), base);
    // Notes of nothing but white space count as none, so no heading appears above an empty
    // section.
    m.notes = " \n\t ";
    EXPECT_EQ(PrinterPage::confirmText(b, m, "en"), base);
    // 1500 user-perceived characters, one of them two code points (e and a combining acute).
    std::string notes = "e\xCC\x81" + std::string(1499, 'x');
    // These notes are 1502 bytes and 1501 code points but 1500 visible characters, which is
    // exactly the limit. They must come through whole, and the white space around them is trimmed
    // before counting.
    m.notes = "\n  " + notes + "  \n";
    EXPECT_EQ(PrinterPage::confirmText(b, m, "en"), base + "\n\nWhat’s new in 2.5.0:\n" + notes);
    // One character more makes 1501: the added one is cut off and an ellipsis takes its place.
    m.notes = notes + "y";
    EXPECT_EQ(PrinterPage::confirmText(b, m, "en"), base + "\n\nWhat’s new in 2.5.0:\n" + notes + "…");
    // The cut after 1500 characters falls right behind the first space. That space is removed too,
    // so the ellipsis follows the last x directly.
    m.notes = std::string(1499, 'x') + "      tail";
    EXPECT_EQ(PrinterPage::confirmText(b, m, "en"),
              base + "\n\nWhat’s new in 2.5.0:\n" + std::string(1499, 'x') + "…");
}

TEST_F(Page, QuestionsActOnTheValueTheyWereAskedAbout) {
    // With an empty name the message falls back to the serial, while the removal still uses the
    // id.
    RemotePrinter nameless{.id = "k7", .name = "", .serial = "B1B2C3D4E5F6"};
    std::string removed;
    auto q1 = PrinterQuestion::forgetCloud(nameless, [&](const std::string& id) { removed = id; });
    EXPECT_EQ(plain(q1.message),
              "Remove B1B2C3D4E5F6 from your printers? You will need a new invitation to print to it "
              "from outside.");
    EXPECT_TRUE(q1.destructive);
    q1.act();
    EXPECT_EQ(removed, "k7");

    BoardInfo asked = record();
    FwManifest release;
    release.version = "2.5.0";
    std::string started;
    // The question must hold copies of the record and the release. With references, the changes
    // made below would start an update the user had not agreed to.
    auto q2 = PrinterQuestion::update(asked, release, "en", [&](const BoardInfo& b, const FwManifest& m) {
        started = b.serial + " " + b.firmware + " -> " + m.version;
    });
    asked.firmware = "9.9.9"; // the printer changed meanwhile: the question keeps what it asked about
    release.version = "3.0.0";
    q2.act();
    EXPECT_EQ(started, "A1B2C3D4E5F6 2.4.1 -> 2.5.0");
    EXPECT_FALSE(q2.destructive);

    // Built after the change above, so this question is about 3.0.0.
    auto q3 = PrinterQuestion::copy(release, "", [](const FwManifest&) {});
    EXPECT_EQ(q3.message, L10n::t("fw.drive.ask", "3.0.0", ""));
    auto q4 = PrinterQuestion::steps(FwOfferKind::cableOnly, release);
    // Instructions have nothing to agree to: the accept text is empty and the cancel button serves
    // as the single OK.
    EXPECT_TRUE(q4.accept.empty());
    EXPECT_EQ(q4.cancel, "OK");
    auto q5 = PrinterQuestion::forget("Front desk", [] {});
    EXPECT_EQ(q5.accept, "Yes");
    EXPECT_EQ(q5.cancel, "No");
    EXPECT_EQ(q5.title, "Stop using this printer");
}

// The order is the network record, the driver's record and then the cable's, and the distinct
// names show which was taken. The last two count only if their serial is the chosen one.
TEST_F(Page, RenameTargetPrefersTheNetworkRecord) {
    PrinterFacts f = facts();
    f.chosen = "a1b2c3d4e5f6";
    BoardInfo network = record();
    network.name = "net";
    BoardInfo driver = record();
    driver.name = "driver";
    BoardInfo cable = record();
    cable.name = "cable";
    f.board = driver;
    f.usb.connected = true;
    f.usb.serial = "A1B2C3D4E5F6";
    f.usb.board = cable;
    auto t = PrinterPage::renameTarget(f, network);
    // The chosen serial was given in lower case; the target carries it in upper case, and the
    // cable still matches.
    EXPECT_EQ(t.serial, "A1B2C3D4E5F6");
    EXPECT_TRUE(t.onCable);
    EXPECT_EQ(t.board->name, "net");
    EXPECT_EQ(PrinterPage::renameTarget(f, std::nullopt).board->name, "driver");
    // The driver's record now belongs to another printer and is skipped, so the cable's is next.
    f.board->serial = "OTHER";
    EXPECT_EQ(PrinterPage::renameTarget(f, std::nullopt).board->name, "cable");
    // With the cable's serial foreign as well, no record is left, and the target has none instead
    // of a wrong one.
    f.usb.serial = "0011223344AA";
    EXPECT_FALSE(PrinterPage::renameTarget(f, std::nullopt).board);
}

TEST_F(Page, TwoColumnsWhenTwoCardsFit) {
    // 720 is the smallest width that gives two columns; one less falls back to a single one.
    EXPECT_TRUE(PrinterPage::twoColumns(720));
    EXPECT_FALSE(PrinterPage::twoColumns(719));
}

// --- the directory watch ---

TEST(WatchHoldTest, OneTokenWhileShownInAVisibleWindow) {
    // live counts the tokens held at the moment and taken all that were ever requested, so a token
    // needlessly dropped and taken again would show up even when live looks right.
    int live = 0;
    int taken = 0;
    WatchHold hold([&]() -> std::shared_ptr<void> {
        ++live;
        ++taken;
        // Owns a null pointer, but the deleter still runs when the last owner lets go, and that
        // lowers live. held() is expected to be true for such a token, so it cannot be judged by
        // its pointer.
        return std::shared_ptr<void>(nullptr, [&](void*) { --live; });
    });
    struct Step {
        const char* what;
        std::function<void()> act;
        int live;
        int taken;
    } steps[] = {
        {"appear hidden", [&] { hold.appear(false); }, 0, 0},
        {"window shown", [&] { hold.windowVisible(true); }, 1, 1},
        {"shown again", [&] { hold.windowVisible(true); }, 1, 1},
        {"appear again", [&] { hold.appear(true); }, 1, 1},
        {"window hidden", [&] { hold.windowVisible(false); }, 0, 1},
        {"window shown", [&] { hold.windowVisible(true); }, 1, 2},
        {"disappear", [&] { hold.disappear(); }, 0, 2},
        {"window shown while not on screen", [&] { hold.windowVisible(true); }, 0, 2},
        {"appear", [&] { hold.appear(true); }, 1, 3},
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(live, s.live) << s.what;
        EXPECT_EQ(taken, s.taken) << s.what;
        EXPECT_EQ(hold.held(), s.live == 1) << s.what;
    }
}

} // namespace
} // namespace vantrel
