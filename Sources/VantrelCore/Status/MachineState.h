// The printer's condition as the screens show it, derived from its status record:
// one decision table that gives a
// severity, a "state." localisation key and whether a job may be sent now.
#pragma once

#include "Status/PrinterFault.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

struct BoardInfo;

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
