// The tray icon's dot, bell and tooltip from the printer, the cable, the jobs, the choice and the
// notices: one table over the rules.
#include "Shell/TrayLook.h"
#include "Text/L10n.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// The flag passed after the key is derived, true for Severity::ok alone, so a busy or faulty state
// here never carries it. The argument fills a number in the text: 42 gives "Updating firmware
// 42%".
MachineState state(Severity severity, const char* key, std::optional<std::int64_t> arg = std::nullopt,
                   MachineFault fault = MachineFault::none) {
    MachineState s(severity, key, severity == Severity::ok, fault, BoardJobPhase::idle);
    s.arg = arg;
    return s;
}

// The serial equals the one the tests pass as the chosen printer, so cable and choice agree. A
// nullopt condition means none was reported, which the table tells apart from ready.
UsbState cable(std::optional<PrinterCondition> condition, bool busy = false, bool printing = false) {
    UsbState usb;
    usb.connected = true;
    usb.serial = "A1B2C3D4E5F6";
    usb.condition = condition;
    usb.portBusy = busy;
    usb.printing = printing;
    return usb;
}

std::shared_ptr<JobRecord> job(JobState s, std::string name = "report.pdf", std::string messageKey = {},
                               std::string stateKey = {}) {
    // Building the id from the name here does not race the move: std::move is just a cast, and the
    // string can be emptied only inside make_shared, after both arguments exist. Jobs left with
    // the default name share the id "id-report.pdf".
    auto record = std::make_shared<JobRecord>("id-" + name, std::move(name), 0);
    record->setState(s);
    record->setMessageKey(std::move(messageKey));
    record->setStateKey(std::move(stateKey));
    return record;
}

} // namespace

TEST(TrayLook, dotAndTooltipTable) {
    // The language is shared state, and the expected tooltips are English text, so it is set
    // before any look is made.
    L10n::shared().setLanguage("en", {});
    const std::string serial = "A1B2C3D4E5F6";
    // Not called ready, because using enum PrinterCondition below brings that name into the same
    // block and the two would clash.
    const auto readyState = state(Severity::ok, "state.ready");
    const auto offline = MachineState::offline();
    using enum Severity;
    using enum PrinterCondition;
    struct Row {
        const char* name;
        MachineState state;
        UsbState usb;
        std::vector<std::shared_ptr<JobRecord>> jobs;
        // The chosen printer; empty means none is chosen.
        std::string serial;
        Severity dot;
        // Tooltip without its "KEL VANTREL - " prefix; an empty one leaves the tooltip unchecked
        // and tests the dot alone.
        std::string tip;
    };
    // The rows fix what wins. An unfinished job's text replaces the printer's, and a running job
    // goes before a queued one. The dot takes the worse level: a held job gives attention on a
    // ready printer but error on a jammed one. The cable rows all pair with an offline state.
    const std::vector<Row> rows = {
        {"nothing chosen", offline, {}, {}, "", info, "No printer chosen"},
        {"chosen, not found", offline, {}, {}, serial, info, "Printer not found"},
        {"ready", readyState, {}, {}, serial, ok, "Ready"},
        {"firmware percentage", state(busy, "state.ota", 42), {}, {}, serial, busy, "Updating firmware 42%"},
        {"printing while ready",
         readyState,
         {},
         {job(JobState::printing)},
         serial,
         busy,
         "Printing: report.pdf"},
        {"held, printer without error",
         readyState,
         {},
         {job(JobState::held)},
         serial,
         attention,
         "Held by the printer: report.pdf"},
        {"held, printer in error",
         state(error, "state.jam", std::nullopt, MachineFault::jam),
         {},
         {job(JobState::held)},
         serial,
         error,
         "Held by the printer: report.pdf"},
        {"live state title only",
         readyState,
         {},
         {job(JobState::printing, "a.pdf", "", "state.paper")},
         serial,
         busy,
         "Out of paper: a.pdf"},
        {"queued with a reason",
         readyState,
         {},
         {job(JobState::queued, "b.pdf", "job.fwneeded")},
         serial,
         busy,
         "Waiting for the printer's firmware update: b.pdf"},
        {"running job before an earlier queued one",
         readyState,
         {},
         {job(JobState::queued, "first.pdf"), job(JobState::sending, "second.pdf")},
         serial,
         busy,
         "Sending: second.pdf"},
        {"finished jobs do not count",
         readyState,
         {},
         {job(JobState::printed), job(JobState::failed)},
         serial,
         ok,
         "Ready"},
        {"cable only, idle", offline, cable(std::nullopt), {}, "", ok, "Ready to print over USB"},
        {"cable only, ready",
         offline,
         cable(PrinterCondition::ready),
         {},
         serial,
         ok,
         "Ready to print over USB"},
        {"cable only, paper out",
         offline,
         cable(paperOut),
         {},
         serial,
         attention,
         "Out of paper – load paper, then press the key on the printer"},
        {"cable only, port busy",
         offline,
         cable(std::nullopt, true),
         {},
         serial,
         busy,
         "In use by another program"},
        {"cable only, busy and unsupported", offline, cable(unsupported, false, true), {}, serial, error, ""},
        {"cable only, warming", offline, cable(warming), {}, serial, busy, ""},
    };
    for (const auto& row : rows) {
        // The last argument is the count of unseen notices; at 0 no row may show the bell.
        const TrayLook look = trayLook(row.state, row.usb, row.jobs, row.serial, 0);
        EXPECT_EQ(look.dot, row.dot) << row.name;
        EXPECT_FALSE(look.bell) << row.name;
        if (!row.tip.empty()) {
            EXPECT_EQ(look.tooltip, "KEL VANTREL - " + row.tip) << row.name;
        }
    }
}

// The cable's condition alone would give ok, as in the table, so the jam in the board record has
// to override it.
TEST(TrayLook, cableRecordWithAFaultTakesItsKeyAndLevel) {
    L10n::shared().setLanguage("en", {});
    UsbState usb = cable(PrinterCondition::ready);
    BoardInfo board;
    board.serial = "A1B2C3D4E5F6";
    board.machineFault = MachineFault::jam;
    usb.board = board;
    const auto derived = MachineState::from(board);
    const TrayLook look = trayLook(MachineState::offline(), usb, {}, "A1B2C3D4E5F6", 0);
    // These two checks keep the comparison below meaningful: if the fault were lost on the way,
    // both sides could agree on a harmless state.
    ASSERT_EQ(derived.fault(), MachineFault::jam);
    ASSERT_GE(derived.severity(), Severity::attention);
    EXPECT_EQ(look.dot, derived.severity());
    EXPECT_EQ(look.tooltip, "KEL VANTREL - " + L10n::t(derived.key()));
}

TEST(TrayLook, bellFollowsUnseenNotices) {
    const auto ready = state(Severity::ok, "state.ready");
    EXPECT_TRUE(trayLook(ready, {}, {}, "A1B2C3D4E5F6", 3).bell);
    EXPECT_FALSE(trayLook(ready, {}, {}, "A1B2C3D4E5F6", 0).bell);
}

TEST(TrayLook, longNamesCutAt127CharactersOnACharacterBoundary) {
    L10n::shared().setLanguage("en", {});
    const auto ready = state(Severity::ok, "state.ready");
    // 108 characters but 208 bytes, so a limit counted in bytes would cut far earlier: 127 bytes
    // leave 103 for the name, which ends halfway through the 52nd é.
    std::string name;
    for (int i = 0; i < 100; ++i)
        name += "\xC3\xA9"; // é, two bytes
    name += "<b>x</b>";
    const auto look = trayLook(ready, {}, {job(JobState::printing, name)}, "A1B2C3D4E5F6", 0);
    // "KEL VANTREL - Printing: " is 24 characters; 103 of the name follow.
    std::string expected = "KEL VANTREL - Printing: ";
    for (int i = 0; i < 100; ++i)
        expected += "\xC3\xA9";
    // 100 letters and these 3 characters make up the 103. The tag comes through as plain text,
    // neither removed nor escaped.
    expected += "<b>";
    EXPECT_EQ(look.tooltip, expected);

    // A combining accent stays with its letter.
    std::string combining = std::string(102, 'a') + "e\xCC\x81" + "zzz";
    // 24 + 102 + 1 puts the e at character 127. Its accent is a code point of its own, the 128th,
    // yet is kept with the letter, while the zzz after it is dropped.
    const auto cut = trayLook(ready, {}, {job(JobState::printing, combining)}, "A1B2C3D4E5F6", 0);
    EXPECT_EQ(cut.tooltip, "KEL VANTREL - Printing: " + std::string(102, 'a') + "e\xCC\x81");
}
