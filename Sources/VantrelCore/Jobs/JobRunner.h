// Runs one job over the network or through the relay, from the look for its printer to
// the job's final result.
//
// `run()` looks the printer up (`resolve`), and when it is not on the local network asks
// `remote` for a route through the relay. While the printer cannot be had it waits and
// looks again, with pauses of retryBaseMs x 1, 2, 4, 6, 6, ... cut to end at the waiting
// budget, and says on the record why it waits. It refuses what cannot work (a printer that
// does not speak the printer protocol, two-sided printing by hand through the relay, a
// relay that refuses this computer), builds the PrintJob with the job's halftone, placement
// and full-bleed options, prints, maps every progress report into the record, retries a
// busy printer every busyRetryMs and an unreachable one within the budget counted from its
// last answer, and ends by applying the result to the record, telling `changed` and logging
// one line (or handing it to `endLine`). `run()` never throws: every path ends in one JobResult.
//
// Threads: `run()` blocks the calling thread (a task of the app's job queue) until the
// job has ended; a runner runs once. `cancel()`, `cancelRequested()` and
// `continueDuplex()` may be called from any thread while it runs (or before). Every look-up,
// route look and pause runs as a step of the runner's CancelScope, so `cancel()` ends
// whichever is running at once; a running print is stopped through PrintJob::cancel(). The
// hooks are called on the run's thread, the progress mapping and `changed` also on the
// print job's threads: none of them may block for long, and the runner holds no lock while
// it calls them. Pauses sleep on Clock::current(), so tests step them with a ManualClock.
#pragma once

#include "Jobs/JobRecord.h"
#include "Jobs/JobResult.h"
#include "Jobs/PrintJob.h"
#include "Jobs/PrintSettings.h"
#include "Raster/PageSource.h"
#include "Raster/PlacementSettings.h"
#include "Remote/RemoteLooks.h"
#include "Runtime/Atomic.h"
#include "Runtime/CancelScope.h"
#include "Status/BoardInfo.h"
#include "Vtl/VtlProtocol.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantrel {

class JobRunner {
public:
    // The relay's view of the printer: its look (or why there is none) and a link maker.
    using RemoteRoute = vantrel::RemoteRoute;
    using Settings = std::function<PrintSettings()>;
    // Looks the job's printer up on the local network now: its fresh status record (ip,
    // serial, firmware and proto filled), or nothing when it does not answer. Must end
    // promptly once the calling task is cancelled.
    using Resolve = std::function<std::optional<BoardInfo>()>;
    // What the runner found: the record it is about to print to, or nothing (not found or
    // not reachable). Must not block.
    using Publish = std::function<void(const std::optional<BoardInfo>&)>;
    // Called after every change of the record, from any thread; must not block.
    using Changed = std::function<void(JobRecord&)>;

    static constexpr std::int64_t defaultRetryMs = 5000;

    JobRunner(Settings settings, Resolve resolve, Publish publish, std::string userName);
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // ---- set before run() ----
    // The pause after a busy answer, and the base of the look-up back-off.
    std::int64_t busyRetryMs = defaultRetryMs;
    std::int64_t retryBaseMs = defaultRetryMs;
    // The printer protocol's TCP port of the default link.
    int vtlPort = VtlProtocol::tcpPort;
    // Replaces the default TCP link on the local route; called once per print.
    std::function<PrintJob::Connect(const BoardInfo&)> connectTo;
    // Last adjustments to each PrintJob before it prints.
    std::function<void(PrintJob&)> configure;
    // The waiting budget; nothing: the settings' minutes.
    std::optional<std::int64_t> waitForPrinterMs;
    // This computer's id in the printer's waiting line, and its other waiting jobs.
    std::uint32_t sourceId = 0;
    PrintJob::Backlog backlog;
    // The placement for the printer found; nothing: the settings' placement.
    std::function<PlacementSettings(const BoardInfo&)> placementFor;
    // The route through the relay for a printer that is not on the local network; nothing
    // (or no function): no such route. Must end promptly once the calling task is cancelled.
    std::function<std::optional<RemoteRoute>()> remote;
    // A print through the relay starts (with a function that tells, whenever called, the
    // monotonic milliseconds of the printer's last answer) and ends.
    std::function<void(std::function<std::int64_t()> heard)> remoteStart;
    std::function<void()> remoteDone;
    // Takes the run's last line ("job ID: printed - ..."), which is otherwise logged at once: the
    // app logs it once it has stored the end. Called on the run's thread.
    std::function<void(std::string line)> endLine;

    // ---- running ----
    // Prints `source` (a DuplexSource for two-sided printing by hand) for `record`; raises
    // its attempts, moves it through its states and applies the final result to it.
    JobResult run(JobRecord& record, const std::shared_ptr<PageSource>& source, const Changed& changed);
    // Stops the run: the running print is cancelled (the printer is told), then every
    // look-up, route look and pause now and later. Any thread, any number of times.
    void cancel();
    bool cancelRequested() const { return scope_.canceled(); }
    // The user turned the stack: true when a print waited for it and now goes on.
    bool continueDuplex();

    // ---- rules, open for the USB run and the tests ----
    // The message key of a failed relay look.
    static std::string remoteKey(const std::exception_ptr& why);
    // One progress report of a print taken into the record: counters, state and key,
    // the turn, message, live printer state and the printer's job id.
    static void takeProgress(JobRecord& record, const JobProgress& progress);
    // The case name of an outcome ("partiallyPrinted").
    static const char* outcomeName(JobOutcome outcome);
    // The waiting budget as the final message names it: the settings' minutes when they
    // set it, else the budget actually applied ("30 s", "0.6 s", "2 min").
    static std::string budgetText(std::int64_t budgetMs, bool fromSettings, std::int64_t minutes);
    // The waiting budget of the settings' minutes in milliseconds: 0 for no or negative
    // minutes, and held at the largest number instead of overflowing (the settings are a file).
    static std::int64_t waitBudgetMs(std::int64_t minutes);

private:
    struct Run;
    // How one print ended: its result, the key of a path that ends the run with a key of its
    // own, and the printer's last sign of life (monotonic ms).
    struct Printed {
        JobResult result;
        std::optional<std::string> key;
        std::int64_t lastLife = 0;
    };

    // Prints on the board found, through the relay when `route` is given.
    Printed print(Run& r, const BoardInfo& board, const RemoteRoute* route);
    // Whether a failed relay look is waited out (true) or ends the run as refused.
    static bool retriesRelay(const std::exception_ptr& why);
    // Runs one look-up or route look in the scope; nothing when it was cancelled.
    template <class F> auto step(F op) -> std::optional<std::invoke_result_t<F&>>;
    bool sleep(std::int64_t ms);

    const Settings settings_;
    const Resolve resolve_;
    const Publish publish_;
    const std::string userName_;
    CancelScope scope_;
    Atomic<std::shared_ptr<PrintJob>> current_;
    Atomic<bool> cancelWanted_{false};
};

} // namespace vantrel
