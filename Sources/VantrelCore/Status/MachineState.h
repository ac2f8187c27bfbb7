// The printer's condition as the screens show it, derived from its status record:
// the fault and job-phase numbers named, and one decision table that gives a
// severity, a "state." localisation key and whether a job may be sent now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

struct BoardInfo;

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

enum class Severity { ok, busy, info, attention, error };

class MachineState {
public:
    static constexpr std::string_view otaKey = "state.ota";
    static constexpr std::string_view otaRestartKey = "state.otarestart";

    MachineState(Severity severity, std::string key, bool canPrint, MachineFault fault, BoardJobPhase phase,
                 std::optional<std::int64_t> argument = std::nullopt);

    // The printer cannot be found.
    static MachineState offline();
    // The printer restarts after a firmware update.
    static MachineState afterUpdate();
    static MachineState from(const BoardInfo& board);

    Severity severity() const { return severity_; }
    const std::string& key() const { return key_; }
    bool canPrint() const { return canPrint_; }
    MachineFault fault() const { return fault_; }
    BoardJobPhase phase() const { return phase_; }

    // The number shown in the key's "{0}".
    std::optional<std::int64_t> arg;

    bool operator==(const MachineState&) const = default;

private:
    Severity severity_;
    std::string key_;
    bool canPrint_;
    MachineFault fault_;
    BoardJobPhase phase_;
};

} // namespace vantrel
