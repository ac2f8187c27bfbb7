/*
 * Checks how a status record is reduced to the one state shown to the user: a severity, a text
 * key, whether printing is possible, and the fault and phase behind it. The main table builds
 * records from raw numbers and fixes the order of decision: a running update first, then a fault,
 * then the tray, then the job phase. The remaining tests cover the states that need no record and
 * the conversion of raw numbers into named values.
 */
#include "Status/BoardInfo.h"
#include "Status/MachineState.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// Fault and phase are plain numbers, not enum values, so the table can hold ones that have no
// name, such as 12 or -1.
struct Facts {
    std::int64_t fault;
    std::int64_t phase;
    bool tray;
    std::optional<std::int64_t> ota;
    std::int64_t otaPercent;
};

BoardInfo board(const Facts& f) {
    BoardInfo b;
    // The cast does no check, so an unnamed number reaches MachineState::from just as the parser
    // would leave it in the record.
    b.machineFault = static_cast<MachineFault>(f.fault);
    b.jobPhase = static_cast<BoardJobPhase>(f.phase);
    b.trayGate = f.tray;
    b.ota = f.ota;
    b.otaPercent = f.otaPercent;
    return b;
}

} // namespace

TEST(MachineState, DecisionTable) {
    using S = Severity;
    using F = MachineFault;
    using P = BoardJobPhase;
    // Rows with two causes show which one wins. Fault 8 with the tray set gives the warm-up state,
    // so a fault beats the tray; fault 3 in phase 4 gives the jam, yet the phase is still reported
    // as held. Rows for a running update end with the percentage, even when it is 0, and the other
    // rows leave it out.
    struct Case {
        Facts facts;
        MachineState expected;
    };
    const Case cases[] = {
        {{0, 0, false, {}, 0}, {S::ok, "state.ready", true, F::none, P::idle}},
        // {fault, phase, tray, ota, otaPercent} -> state
        // a running update decides alone, and still reports the fault and phase
        {{3, 2, false, 2, 40}, {S::busy, "state.ota", false, F::jam, P::printing, 40}},
        {{0, 0, false, 1, 0}, {S::busy, "state.ota", false, F::none, P::idle, 0}},
        {{0, 0, false, 3, 100}, {S::busy, "state.ota", false, F::none, P::idle, 100}},
        // -1, 0 and 4 are no update
        {{0, 0, false, -1, 0}, {S::ok, "state.ready", true, F::none, P::idle}},
        {{0, 0, false, 0, 0}, {S::ok, "state.ready", true, F::none, P::idle}},
        {{4, 0, false, 4, 0}, {S::attention, "state.door", false, F::door, P::idle}},
        // faults
        {{1, 0, false, {}, 0}, {S::error, "state.service", false, F::service, P::idle}},
        {{2, 0, false, {}, 0}, {S::error, "state.nopath", false, F::noPath, P::idle}},
        {{3, 4, false, {}, 0}, {S::attention, "state.jam", false, F::jam, P::held}},
        {{5, 0, false, {}, 0}, {S::attention, "state.toner", false, F::toner, P::idle}},
        {{6, 0, false, {}, 0}, {S::attention, "state.paper", false, F::paper, P::idle}},
        {{7, 0, false, {}, 0}, {S::info, "state.resuming", false, F::resuming, P::idle}},
        {{8, 0, true, {}, 0}, {S::info, "state.warmup", false, F::warmup, P::idle}},
        {{9, 0, false, {}, 0}, {S::error, "state.nomodel", false, F::noModel, P::idle}},
        // unknown numbers are no fault and no job
        {{12, 9, false, {}, 0}, {S::ok, "state.ready", true, F::none, P::idle}},
        {{-1, -1, false, {}, 0}, {S::ok, "state.ready", true, F::none, P::idle}},
        // the tray wins over the phase
        {{0, 2, true, {}, 0}, {S::attention, "state.tray", false, F::none, P::printing}},
        // phases
        {{0, 1, false, {}, 0}, {S::busy, "state.receiving", false, F::none, P::receiving}},
        {{0, 2, false, {}, 0}, {S::busy, "state.printing", false, F::none, P::printing}},
        {{0, 3, false, {}, 0}, {S::busy, "state.waiting", false, F::none, P::waiting}},
        {{0, 4, false, {}, 0}, {S::attention, "state.held", false, F::none, P::held}},
        {{0, 5, false, {}, 0}, {S::info, "state.notready", false, F::none, P::notReady}},
        {{0, 6, false, {}, 0}, {S::attention, "state.flip", false, F::none, P::flip}},
    };
    for (const Case& c : cases) {
        MachineState got = MachineState::from(board(c.facts));
        // The message repeats the inputs because many rows expect the same state and the key alone
        // would not identify the row.
        EXPECT_EQ(got, c.expected) << "fault " << c.facts.fault << " phase " << c.facts.phase << " key "
                                   << got.key();
    }
}

// A record that says it is not ready still gives a state that can print. printerConditionOf
// differs here: it reports warming for the same flag when there is no fault and no job.
TEST(MachineState, ReadyFlagPlaysNoPart) {
    BoardInfo b;
    b.ready = false;
    EXPECT_TRUE(MachineState::from(b).canPrint());
}

TEST(MachineState, FixedStates) {
    EXPECT_EQ(MachineState::offline(),
              MachineState(Severity::error, "state.offline", false, MachineFault::none, BoardJobPhase::idle));
    // The restart after an update has a key of its own, distinct from the one for a running
    // update, but is just as busy.
    EXPECT_EQ(MachineState::afterUpdate(), MachineState(Severity::busy, "state.otarestart", false,
                                                        MachineFault::none, BoardJobPhase::idle));
    EXPECT_EQ(MachineState::otaKey, "state.ota");
    EXPECT_EQ(MachineState::otaRestartKey, "state.otarestart");
    EXPECT_FALSE(MachineState::offline().arg.has_value());
}

// The FromRaw functions return an empty optional for an unknown number, so 0 and "unknown" stay
// apart. The Of functions merge them into none or idle.
TEST(MachineState, RawNumbers) {
    // The element type is spelled out because the values mix int and 64-bit constants. INT64_MIN
    // would become 0, a known value, if it were narrowed to 32 bits on the way.
    for (std::int64_t raw : std::initializer_list<std::int64_t>{-1, 0, 5, 9, 10, INT64_MIN, INT64_MAX}) {
        bool known = raw >= 0 && raw <= 9;
        EXPECT_EQ(machineFaultFromRaw(raw).has_value(), known) << raw;
        EXPECT_EQ(machineFaultOf(raw),
                  raw >= 1 && raw <= 9 ? static_cast<MachineFault>(raw) : MachineFault::none);
    }
    // Phases end at 6, so 7 is the first unknown one, whereas faults run up to 9.
    for (std::int64_t raw : std::initializer_list<std::int64_t>{-1, 0, 6, 7, INT64_MAX}) {
        bool known = raw >= 0 && raw <= 6;
        EXPECT_EQ(boardJobPhaseFromRaw(raw).has_value(), known) << raw;
        EXPECT_EQ(boardJobPhaseOf(raw), known ? static_cast<BoardJobPhase>(raw) : BoardJobPhase::idle);
    }
    EXPECT_EQ(machineFaultFromRaw(0), MachineFault::none);
    EXPECT_EQ(machineFaultFromRaw(4), MachineFault::door);
    EXPECT_EQ(boardJobPhaseFromRaw(6), BoardJobPhase::flip);
}
