// Everything needed to reach one remote printer through the relay.
#pragma once

#include "Base/Bytes.h"
#include "Remote/RemoteIdentity.h"
#include "Remote/RemoteWire.h"

#include <memory>
#include <optional>
#include <string>

namespace vantrel {

struct RemoteTarget {
    std::string printerId; // the printer's relay id
    Bytes printerKey;      // the printer's static public key, 32 bytes
    std::shared_ptr<const RemoteIdentity> me;
    std::string deviceName; // the name this device gives in its hello
    RemoteKind kind = RemoteKind::mac;
    // Present only while joining with an invitation (16 bytes).
    std::optional<Bytes> inviteCode;
};

} // namespace vantrel
