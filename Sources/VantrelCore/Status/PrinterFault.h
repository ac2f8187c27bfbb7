// The printer's fault and job-phase numbers, named, and what each fault means: the
// one place that reads the printer's fault numbers. The status record, the screens'
// machine state, the USB state and a held job's progress all take their meaning here.
#pragma once

#include "Status/PrinterCondition.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel {

// A fault the printer reports. The field holds any number the printer sends; a number
// outside 1...9 is no fault.
enum class MachineFault : std::int64_t {
    none = 0,
    service = 1, // hardware fault, service required
    noPath = 2,  // the engine does not answer
    jam = 3,
    door = 4,  // cover open
    toner = 5, // cartridge missing
    paper = 6, // out of paper
    resuming = 7,
    warmup = 8,
    noModel = 9, // model not supported by the firmware
};

// 1...9 give that fault; every other number is no fault.
MachineFault machineFaultOf(std::int64_t raw);
// 0...9 give the case; every other number gives nothing.
std::optional<MachineFault> machineFaultFromRaw(std::int64_t raw);
// The fault as sent, or no fault for a number outside 1...9.
inline MachineFault machineFaultOf(MachineFault sent) {
    return machineFaultOf(static_cast<std::int64_t>(sent));
}

// The phase of the printer's current job; a number outside 0...6 counts as idle.
enum class BoardJobPhase : std::int64_t {
    idle = 0,
    receiving = 1,
    printing = 2,
    waiting = 3, // waiting for its turn
    held = 4,
    notReady = 5,
    flip = 6, // manual two-sided printing: move the stack
};

// 0...6 give that phase; every other number is idle.
BoardJobPhase boardJobPhaseOf(std::int64_t raw);
std::optional<BoardJobPhase> boardJobPhaseFromRaw(std::int64_t raw);
// The phase as sent, or idle for a number outside 0...6.
inline BoardJobPhase boardJobPhaseOf(BoardJobPhase sent) {
    return boardJobPhaseOf(static_cast<std::int64_t>(sent));
}

enum class Severity { ok, busy, info, attention, error };

// What a fault means to the screens.
struct FaultMeaning {
    std::optional<PrinterCondition> condition; // nothing when the engine does not answer
    std::string_view key;                      // the "state." localisation key
    Severity severity;
    bool needsPerson; // someone must act at the printer
};

// Nothing for no fault and for a number outside 1...9.
std::optional<FaultMeaning> meaningOf(MachineFault fault);
// The fault a printer condition stands for; nothing for ready, printing and updating.
std::optional<MachineFault> faultOf(PrinterCondition condition);
// The fault that a held job's hold class names (2 paper, 3 jam, 4 cover, 5 toner);
// no fault for any other class.
MachineFault faultOfHold(std::int64_t hold);

} // namespace vantrel
