// The result of a check of the way to a printer joined through the relay, hop by
// hop: this computer's network, the first relay door's health probe, and the
// printer's status answers over the relay (see RemoteLooks::check).
#pragma once

#include "Remote/RemoteHealth.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace vantrel {

struct RemoteCheck {
    std::chrono::system_clock::time_point at; // when the check finished
    std::string netKind;                      // empty: no network
    bool serverOk = false;
    std::optional<double> serverMs;
    std::string serverHost; // the door probed; empty when there was none
    std::string serverColo;
    bool serverPaused = false;
    bool printerOk = false;
    std::optional<double> printerMs; // the median of the printer's answer times
    std::exception_ptr printerWhy;

    // A network, or at least a door that answered.
    bool internet() const;
    // What the last hop adds: printerMs - serverMs, never below 0; none unless both are known.
    std::optional<double> hopMs() const;
    // The first broken hop: "net", "server" or "printer"; none when the whole way works.
    std::optional<std::string> broken() const;
    // `down` when a hop is broken, else the grade of the printer's time.
    HealthGrade grade() const;
};

} // namespace vantrel
