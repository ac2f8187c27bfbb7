/*
 * Reduces a status record to the single state a screen shows, by taking the first condition that
 * applies: a running update, then a fault, then paper in the tray, then the job phase. Only when
 * none of them applies is the printer ready and allowed to print. `offline` and `afterUpdate`
 * build fixed states that need no record.
 */
#include "Status/MachineState.h"

#include "Status/BoardInfo.h"

namespace vantrel {

MachineState::MachineState(Severity severity, std::string key, bool canPrint, MachineFault fault,
                           BoardJobPhase phase, std::optional<std::int64_t> argument)
    : arg(argument), severity_(severity), key_(std::move(key)), canPrint_(canPrint), fault_(fault),
      phase_(phase) {}

MachineState MachineState::offline() {
    return {Severity::error, "state.offline", false, MachineFault::none, BoardJobPhase::idle};
}

MachineState MachineState::afterUpdate() {
    return {Severity::busy, std::string(otaRestartKey), false, MachineFault::none, BoardJobPhase::idle};
}

MachineState MachineState::from(const BoardInfo& b) {
    // Numbers without a name become `none` or `idle` here, so the stored fault and phase are
    // always named values.
    const MachineFault fault = machineFaultOf(b.machineFault);
    const BoardJobPhase phase = boardJobPhaseOf(b.jobPhase);
    // `canPrint` defaults to false, so a new branch blocks printing unless it says otherwise.
    auto state = [&](Severity severity, std::string_view key, bool canPrint = false) {
        return MachineState(severity, std::string(key), canPrint, fault, phase);
    };

    if (b.updating()) {
        // Built directly because this state alone carries an argument, the percentage.
        return MachineState(Severity::busy, std::string(otaKey), false, fault, phase, b.otaPercent);
    }
    if (const auto meaning = meaningOf(fault))
        return state(meaning->severity, meaning->key);
    if (b.trayGate)
        return state(Severity::attention, "state.tray");
    switch (phase) {
    case BoardJobPhase::receiving:
        return state(Severity::busy, "state.receiving");
    case BoardJobPhase::printing:
        return state(Severity::busy, "state.printing");
    case BoardJobPhase::waiting:
        return state(Severity::busy, "state.waiting");
    case BoardJobPhase::held:
        return state(Severity::attention, "state.held");
    case BoardJobPhase::notReady:
        return state(Severity::info, "state.notready");
    case BoardJobPhase::flip:
        return state(Severity::attention, "state.flip");
    // Idle leaves the switch for the ready state below.
    case BoardJobPhase::idle:
        break;
    }
    return state(Severity::ok, "state.ready", true);
}

} // namespace vantrel
