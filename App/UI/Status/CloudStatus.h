// The relay part of the status of a printer reached only through the relay: how its link is (good,
// slow, poor, not connected, or printing), why it cannot be reached, and how long this computer may
// still print to it. A pure read of what the driver and its relay watcher keep: every input is given.
#pragma once

#include "Remote/RemoteBook.h"
#include "Remote/RemoteLooks.h"
#include "Status/BoardInfo.h"
#include "StatusLogic/StatusLogic.h"
#include "Text/RemoteText.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vantrel::CloudStatus {

struct Inputs {
    bool cloudOnly = false; // the chosen printer is reached only through the relay
    std::string serial;     // the chosen printer's serial
    std::function<std::optional<RemotePrinter>(const std::string& serial)> bySerial;
    std::function<std::optional<RemoteLooks::Look>(const std::string& id)> last;
    std::function<RemoteLooks::LinkView(const std::string& id)> link;
    std::int64_t nowMs = 0; // this computer's clock, ms since 1970
};

// Nothing unless the printer is relay-only; `b` is the chosen printer's published status record.
std::optional<StatusLogic::Cloud> of(const std::optional<BoardInfo>& b, const Inputs& in);

// What the texts need of a joined printer and of a failed look.
RemoteFacts factsOf(const RemotePrinter& printer);
std::optional<CloudFailure> failureOf(const std::exception_ptr& why);

} // namespace vantrel::CloudStatus
