// Prints one document on one printer over one printer-protocol link.
//
// `print()` codes page 1, opens a session (connect, HELLO, the serial check,
// AUTH), asks for the job, waits in the printer's line while the printer is
// busy, and once the job is granted sends every page, honours the printer's
// page-again requests, follows its job events, keeps the session alive and
// ends with one JobResult. It never throws: every failure, a cancel included,
// becomes an outcome and a message.
//
// Threads: `print()` runs on the caller's task and blocks it; every blocking
// step runs through the job's CancelScope on a thread of the blocking bridge,
// so `cancel()` from any other thread ends it at once (by closing the link).
// While a page goes out, the next `pageWorkers` pages are coded, each by a worker
// thread of its own (PageWorkers); they use the page source in turns, in page order.
// `cancel()`, `continueDuplex()`, `flipping()`, `lastAnsweredMs()`,
// `cancelRequested()`, `refusedCode()` and `boardId()` may be called from any
// thread at any time. The client's callbacks (job events, the side frames) run
// on whichever thread drives the client and touch only the Atomic fields and
// `progress`, which must therefore be safe to call from several threads.
//
// Settable fields are set before `print()`. Times are milliseconds of
// Clock::current(), so tests step the long limits with a ManualClock. A
// PrintJob prints once; a retry makes a new one. Make it with std::make_shared:
// the side-frame source holds it weakly.
#pragma once

#include "Jobs/JobProgress.h"
#include "Jobs/JobResult.h"
#include "Raster/Halftone.h"
#include "Raster/PageEncoder.h"
#include "Raster/PageSource.h"
#include "Raster/PlacementSettings.h"
#include "Runtime/Atomic.h"
#include "Runtime/CancelScope.h"
#include "Status/BoardInfo.h"
#include "Vtl/VtlLink.h"
#include "Vtl/VtlMessages.h"
#include "Vtl/VtlPage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class DuplexSource;
class VtlClient;

class PrintJob : public std::enable_shared_from_this<PrintJob> {
public:
    using Connect = std::function<std::shared_ptr<VtlLink>()>;
    using Progress = std::function<void(const JobProgress&)>;
    using Backlog = std::function<std::vector<VtlQueueItem>()>;

    // Texts from the printer are cut to this many bytes before they reach a job message.
    static constexpr std::size_t printerTextBytes = 200;

    PrintJob(std::string expectedSerial, std::shared_ptr<const Halftone> halftone,
             PlacementSettings placement, Connect connect);

    // ---- settings ----
    std::string jobName = "document";
    std::string userName = "mac";
    std::string clientName = "VANTREL-macOS";
    Progress progress;
    bool fullBleedFit = true;
    double fullBleedMarginMm = 5.0;
    // The longest silence of the printer while pages go out and while waiting for JOB_DONE.
    std::int64_t silenceLimitMs = 60000;
    // While in line: how long the link may stay lost, counted from the last answer, and
    // the pause before reconnecting.
    std::int64_t queueLinkToleranceMs = 25000;
    std::int64_t queueRetryOnLossMs = 2000;
    // During the pages: PING when nothing was sent for this long.
    std::int64_t keepAliveMs = 10000;
    // This computer's source id in QUEUE frames (0: none), its other waiting jobs, and how
    // often an unchanged QUEUE frame is sent again.
    std::uint32_t sourceId = 0;
    Backlog backlog;
    std::int64_t queueEveryMs = 10000;
    // While in line: STATUS on every this-many-th JOB_WAIT answer, the first included.
    int statusEveryAsks = 5;
    // After JOB_DONE: the longest wait for the last sheet to leave the printer, and the STATUS poll period.
    std::int64_t sheetOutTimeoutMs = 8000;
    std::int64_t sheetOutPollMs = 300;
    // The longest a cancel waits for the printer to confirm before it ends the job anyway.
    std::int64_t cancelLimitMs = 8000;
    // How many pages are coded at once ahead of the page going out (1 ... maxPageWorkers).
    int pageWorkers = defaultPageWorkers();
    static constexpr int maxPageWorkers = 16;
    // Half the cores the job may run on, 1 or 2; VANTREL_PAGE_WORKERS, when set, instead.
    static int defaultPageWorkers();
    // Two-sided jobs: how long, from the first failure between the passes, the job may be taken back
    // on a new session.
    std::int64_t duplexResumeWindowMs = 660000;

    // The engine status of a printer whose last sheet is still on its way out.
    static constexpr std::int64_t engineDone = 17729;

    // ---- running ----
    // Prints `source` and returns how it went; call it once.
    JobResult print(const std::shared_ptr<PageSource>& source);
    // Ends the job early: tells the printer (within cancelLimitMs) when it has a number
    // for the job, then cancels every step. Only the first call acts.
    void cancel();
    void continueDuplex() { goFlip_.store(true); }

    bool flipping() const { return flippingNow_.load(); }
    std::int64_t lastAnsweredMs() const { return answered_.load(); }
    bool cancelRequested() const { return cancelFlag_.load(); }
    int refusedCode() const { return refusedCode_.load(); }
    std::uint32_t boardId() const { return id_.load(); }

    // ---- texts and keys ----
    // The printer-state key of a hold class: 1 and 6 warm-up, 2 paper, 3 jam, 4 door, 5 toner.
    static std::optional<std::string> holdKey(int hold);
    static std::string holdSentence(int hold);
    static std::string canceledText(std::int64_t sheetsOut);
    // The state key of a printer that needs a person, or nothing.
    static std::optional<std::string> needsHandKey(const BoardInfo& board);
    // A QUEUE list as text, to tell a changed list from an unchanged one: "7/2/false,9/1/true".
    static std::string sig(const std::vector<VtlQueueItem>& items);

private:
    enum class Between { backs, again, done, gone };
    using LinkBoxAtomic = Atomic<std::shared_ptr<VtlLink>>;

    JobResult r(JobOutcome outcome, std::string message, std::int64_t printed) const;
    void report(const std::string& phase, std::int64_t page, std::int64_t pages,
                const std::optional<std::string>& message);
    void reportQueue(VtlClient& client, std::uint32_t head);
    std::optional<Bytes> queueDue();

    // Runs a blocking call on the link in the job's scope; a cancel closes the link.
    template <class Body> auto io(const std::shared_ptr<VtlLink>& link, Body body);
    // Codes page `index` into `page`, reusing its memory, on the calling page worker: a cancel of
    // its task or of the job's scope stops it; the source's calls inside `turn`, and `wake`
    // called as a cancel of the task stops the page.
    void encode(const PageEncoder& encoder, PageSource& source, std::int64_t index, bool v32, VtlPage& page,
                const PageEncoder::SourceTurn& turn = {}, const std::function<void()>& wake = {});
    // Codes page 1, which the session waits for, with every page worker drawing its bands.
    void encodeFirst(const PageEncoder& encoder, PageSource& source, bool v32, VtlPage& page);
    std::shared_ptr<VtlLink> openLink();
    void drop(const std::shared_ptr<VtlLink>& link);

    JobResult session(PageSource& source, const PageEncoder& encoder, VtlPage first, std::int64_t pages);
    JobResult pagePhase(const std::shared_ptr<VtlLink>& link, PageSource& source, const PageEncoder& encoder,
                        VtlPage first, std::int64_t pages);
    JobResult runJob(const std::shared_ptr<VtlLink>& link, PageSource& source, const PageEncoder& encoder,
                     const VtlPage& first, std::int64_t pages, bool v32, const DuplexSource* dup,
                     LinkBoxAtomic& box);
    void onJobEvent(const VtlJobEvent& event, std::int64_t pages);
    // Installs the side-frame source, the two-sided handler and the job-event handler on a client.
    void install(VtlClient& client);
    void onDup(const VtlDupEvent& event);
    std::pair<Between, std::shared_ptr<VtlLink>> waitBetween(std::shared_ptr<VtlLink> link,
                                                             std::int64_t pages);
    std::optional<std::vector<std::int64_t>> reprints(const DuplexSource* source) const;
    void waitForSheetOut(const std::shared_ptr<VtlLink>& link, std::int64_t pages);
    // JOB_DONE taken into the job's counters; the result of a job that the printer ended.
    JobResult afterDone(VtlClient& client, const VtlJobDone& done, bool ended, std::int64_t pages,
                        const DuplexSource* dup, const std::shared_ptr<VtlLink>& link);
    // Tells the printer; its answer as the log words it ("done", "not found" or "sent").
    std::string cancelRequest(std::uint32_t job);

    const std::string expectedSerial_;
    const std::shared_ptr<const Halftone> halftone_;
    const PlacementSettings placement_;
    const Connect connect_;

    CancelScope scope_;
    Atomic<bool> goFlip_{false};
    Atomic<bool> flippingNow_{false};
    Atomic<bool> cancelFlag_{false};
    Atomic<std::int64_t> answered_{0};
    Atomic<std::shared_ptr<VtlLink>> link_;
    Atomic<std::uint32_t> id_{0};
    Atomic<std::int64_t> outSheets_{0};
    Atomic<std::optional<std::string>> hold_;
    Atomic<int> holdClass_{0};
    Atomic<std::optional<std::string>> lineKey_;
    Atomic<std::int64_t> sent_{0};
    Atomic<std::int64_t> wire_{0};
    Atomic<std::string> queueSig_;
    Atomic<std::int64_t> queueAt_{0};
    Atomic<int> refusedCode_{0};
    Atomic<std::optional<VtlDupEvent>> dupJob_;
    Atomic<bool> gate_{false};
    std::function<void(const VtlJobEvent&)> jobEvents_;
    std::int64_t t0_ = 0;
};

} // namespace vantrel
