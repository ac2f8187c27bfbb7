// Keeps a printer that restarts after a firmware update from showing as "not
// found": when it vanishes within 150 s of the last status record that showed
// an update in progress, the after-update state is shown instead of offline.
//
// publish() and reset() may be called from any thread; each is atomic, and the
// clock is read under the lock.
#pragma once

#include "Status/BoardInfo.h"
#include "Status/MachineState.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace vantrel {

class OtaRestartWatch {
public:
    static constexpr std::int64_t windowMs = 150'000;

    // Milliseconds on a clock that never goes back; none: the monotonic uptime.
    explicit OtaRestartWatch(std::function<std::int64_t()> now = {});

    // The state to show for the latest record of the chosen printer, or for no answer.
    MachineState publish(const std::optional<BoardInfo>& record);
    // Forgets the update seen (the chosen printer changed or was forgotten).
    void reset();

private:
    const std::function<std::int64_t()> now_;
    std::mutex lock_; // guards seen_
    std::optional<std::int64_t> seen_;
};

} // namespace vantrel
