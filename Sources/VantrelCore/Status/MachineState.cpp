#include "Status/MachineState.h"

#include "Status/BoardInfo.h"

namespace vantrel {

MachineFault machineFaultOf(std::int64_t raw) {
    return raw >= 1 && raw <= 9 ? static_cast<MachineFault>(raw) : MachineFault::none;
}

std::optional<MachineFault> machineFaultFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > 9)
        return std::nullopt;
    return static_cast<MachineFault>(raw);
}

BoardJobPhase boardJobPhaseOf(std::int64_t raw) {
    return raw >= 0 && raw <= 6 ? static_cast<BoardJobPhase>(raw) : BoardJobPhase::idle;
}

std::optional<BoardJobPhase> boardJobPhaseFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > 6)
        return std::nullopt;
    return static_cast<BoardJobPhase>(raw);
}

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
    MachineFault fault = machineFaultOf(b.machineFault);
    BoardJobPhase phase = boardJobPhaseOf(b.jobPhase);
    auto state = [&](Severity severity, const char* key, bool canPrint = false) {
        return MachineState(severity, key, canPrint, fault, phase);
    };

    if (b.updating()) {
        return MachineState(Severity::busy, std::string(otaKey), false, fault, phase, b.otaPercent);
    }
    switch (fault) {
    case MachineFault::service:
        return state(Severity::error, "state.service");
    case MachineFault::noPath:
        return state(Severity::error, "state.nopath");
    case MachineFault::jam:
        return state(Severity::attention, "state.jam");
    case MachineFault::door:
        return state(Severity::attention, "state.door");
    case MachineFault::toner:
        return state(Severity::attention, "state.toner");
    case MachineFault::paper:
        return state(Severity::attention, "state.paper");
    case MachineFault::resuming:
        return state(Severity::info, "state.resuming");
    case MachineFault::warmup:
        return state(Severity::info, "state.warmup");
    case MachineFault::noModel:
        return state(Severity::error, "state.nomodel");
    case MachineFault::none:
        break;
    }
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
    case BoardJobPhase::idle:
        break;
    }
    return state(Severity::ok, "state.ready", true);
}

} // namespace vantrel
