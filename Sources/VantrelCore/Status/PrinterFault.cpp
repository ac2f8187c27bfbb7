/*
 * Converts raw fault, phase and hold numbers to named values and looks up what a fault means. The
 * `faults` table serves both directions: `meaningOf` searches it by fault, `faultOf` by condition.
 */
#include "Status/PrinterFault.h"

#include <array>

namespace vantrel {

// The range check comes before the cast because the enum's fixed underlying type would accept any
// number. A new fault needs a wider range here and in `machineFaultFromRaw`, and a row in the
// table.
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

namespace {

struct FaultRow {
    MachineFault fault;
    FaultMeaning meaning;
};

using C = PrinterCondition;
using S = Severity;
// Rows are found by comparing, not by index, so their order is free. Each condition appears once,
// which keeps the reverse lookup unambiguous.
constexpr std::array<FaultRow, 9> faults{{
    {MachineFault::service, {C::serviceError, "state.service", S::error, true}},
    {MachineFault::noPath, {std::nullopt, "state.nopath", S::error, false}},
    {MachineFault::jam, {C::jam, "state.jam", S::attention, true}},
    {MachineFault::door, {C::coverOpen, "state.door", S::attention, true}},
    {MachineFault::toner, {C::noCartridge, "state.toner", S::attention, true}},
    {MachineFault::paper, {C::paperOut, "state.paper", S::attention, true}},
    {MachineFault::resuming, {C::paperReloaded, "state.resuming", S::info, false}},
    {MachineFault::warmup, {C::warming, "state.warmup", S::info, false}},
    {MachineFault::noModel, {C::unsupported, "state.nomodel", S::error, false}},
}};

} // namespace

std::optional<FaultMeaning> meaningOf(MachineFault fault) {
    for (const FaultRow& row : faults) {
        if (row.fault == fault)
            return row.meaning;
    }
    return std::nullopt;
}

std::optional<MachineFault> faultOf(PrinterCondition condition) {
    for (const FaultRow& row : faults) {
        // The empty condition of `noPath` equals no `PrinterCondition`, so that fault is never
        // returned.
        if (row.meaning.condition == condition)
            return row.fault;
    }
    return std::nullopt;
}

// Hold classes have their own numbering and must not be cast: class 2 is paper, which is fault 6.
MachineFault faultOfHold(std::int64_t hold) {
    switch (hold) {
    case 2:
        return MachineFault::paper;
    case 3:
        return MachineFault::jam;
    case 4:
        return MachineFault::door;
    case 5:
        return MachineFault::toner;
    default:
        return MachineFault::none;
    }
}

} // namespace vantrel
