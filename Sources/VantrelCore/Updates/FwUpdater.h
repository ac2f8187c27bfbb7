// One firmware update of one printer over the printer protocol: open a link,
// make sure the right printer answers and runs an older firmware, stream the image
// in data frames, wait for the printer's verdict, then watch its restart until it
// runs the new version (with 15 s of uptime), falls back, comes back on a third
// version or stops answering. A failed update is a result, never an error.
//
// Threads: `run` blocks the calling task. The upload runs on a thread of the
// blocking bridge; cancelling the task closes the link, which ends a blocked send
// or wait, and `run` then throws CancellationError. The watch runs on the calling
// task through `probe` and `sleep`. `progress` is called from both threads and
// must be safe for that. `connect` runs on the upload thread and may block.
//
// Time: `now` (milliseconds of a clock that never goes back) and `sleep` are
// injected; by default they read Clock::current(), so a ManualClock steps them.
#pragma once

#include "Base/Bytes.h"
#include "Status/BoardInfo.h"
#include "Updates/FwUi.h"
#include "Vtl/LinkBox.h"
#include "Vtl/VtlLink.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantrel {

class VtlClient;
struct VtlFwResult;

class FwUpdater {
public:
    using Connect = std::function<std::shared_ptr<VtlLink>()>;
    using Probe = std::function<std::optional<BoardInfo>()>;
    using Now = std::function<std::int64_t()>;
    using Sleep = std::function<void(std::int64_t ms)>;
    using Progress = std::function<void(FwStep step, int pct)>;

    static constexpr const char* clientName = "VANTREL-macOS-update";
    // The new version counts as running once the printer reports it with this uptime.
    static constexpr std::int64_t confirmedUptimeS = 15;

    FwUpdater(std::string serial, std::string newVersion, Bytes file, Connect connect, Probe probe,
              Now now = {}, Sleep sleep = {});

    std::int64_t pollMs = 2000;           // pause before each probe of the watch
    std::int64_t windowMs = 120000;       // length of the watch
    std::int64_t answerTimeoutMs = 90000; // wait for the verdict after the last frame
    std::int64_t notTakenGraceMs = 6000;  // old version unchanged this long without a verdict: not taken

    // The whole update. Throws only CancellationError (or what `sleep` throws).
    FwResult run(const Progress& progress);

private:
    struct Watch {
        bool uncertain = false;
        std::string old;
        std::int64_t uptime = 0;
        std::int64_t t0 = 0;
        bool direct = false;
        std::string nick;
    };
    struct Upload {
        std::optional<FwResult> verdict; // set: decided
        Watch watch;                     // otherwise: watch the restart
    };
    Upload upload(LinkBox& box, const Progress& progress);
    Upload uploadOn(VtlLink& link, const Progress& progress);
    Upload resultHandling(const VtlFwResult& result, const Watch& watch);
    // The session broke without a refusal seen: a late one may still be read.
    Upload lostSession(VtlClient& client, const std::exception& error);
    FwResult watch(const Progress& progress, const Watch& w);

    const std::string serial_;
    const std::string newVersion_;
    const Bytes file_;
    const Connect connect_;
    const Probe probe_;
    const Now now_;
    const Sleep sleep_;
};

} // namespace vantrel
