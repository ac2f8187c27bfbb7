// The one way the program starts another program.
//
// A child gets an argument list (never a shell line), its own process group, standard
// input, output and error on /dev/null, no other descriptor of ours, default signal
// dispositions and an empty signal mask. `environment` entries ("NAME=value") replace or
// add to the parent's environment.
//
// Waiting and stopping read the injectable clock (`Clock::current()` at launch unless one
// is given), so a test on a ManualClock lets a 120 s limit or the 2 s grace pass at once.
// A watcher thread notices the child's end (without reaping it), so a wait returns as soon
// as the child ends and does not depend on the clock for that.
//
// Stopping reaches the whole group: SIGTERM to the group, then every 50 ms a look whether
// any member is left, SIGKILL to the group after 2 s, and the child is always reaped, so no
// zombie and no grandchild stays behind. Destroying a ChildProcess stops it first.
//
// One thread uses a ChildProcess at a time; `wait` may be cancelled from any thread
// through its stop token.
#pragma once

#include "Base/Error.h"
#include "Runtime/Clock.h"
#include "Runtime/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vantrel {

// The program could not be started (missing, not executable, out of processes).
VANTREL_ERROR(ChildProcessError);

class ChildProcess {
public:
    // How a wait ended.
    enum class End {
        exited,   // the child ended by itself
        timedOut, // the limit passed; the child was stopped
        canceled, // the stop token was triggered; the child was stopped
    };

    static constexpr std::int64_t pollMs = 100;     // how often a wait looks at the token and the clock
    static constexpr std::int64_t graceMs = 2000;   // from SIGTERM to SIGKILL
    static constexpr std::int64_t graceStepMs = 50; // how often the group is looked at meanwhile

    // Starts `path` with `argv` (argv[0] included). Throws ChildProcessError with the
    // system's reason when it cannot start. With an `outputFd` (e.g. a pipe's write end),
    // the child's standard output and error both go there instead of /dev/null; the caller
    // closes its own copy after the start.
    ChildProcess(const std::string& path, const std::vector<std::string>& argv,
                 const std::vector<std::string>& environment = {}, std::shared_ptr<Clock> clock = nullptr,
                 int outputFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Waits until the child ends, `limitMs` passes (Clock::never for no limit) or `cancel`
    // is requested. The token is looked at before the clock. On a limit or a cancel the
    // child is stopped before this returns; when it ended by itself, whatever it left
    // running in its group is stopped the same way.
    End wait(std::int64_t limitMs, std::stop_token cancel = {});

    // Stops the child and its group (see above) and reaps it; nothing when already reaped.
    void stop();

    // The child's wait status (as waitpid gives it) once it has been reaped.
    std::optional<int> status() const { return status_; }

private:
    bool ended() const { return ended_.load(); }
    bool groupAlive() const;
    void reap();

    std::shared_ptr<Clock> clock_;
    pid_t pid_ = -1;
    std::optional<int> status_;
    bool groupGone_ = false; // the group has been seen empty: never signal its number again
    std::atomic<bool> ended_{false};
    std::stop_source endSource_; // requested by the watcher when the child has ended
    Thread watcher_;
};

} // namespace vantrel
