/*
 * Prints one job over TCP by building a PrintJob from the current settings and blocking until it
 * has a result. While it prints, each progress report is copied into the job record and the caller
 * is told of the change. cancel and continueDuplex come from other threads and reach the PrintJob
 * through job_, which the lock guards together with canceled_.
 */
#include "Driver/DirectRun.h"

#include "Vtl/TcpVtlLink.h"

namespace vantrel {

DirectRun::DirectRun(Target target, std::shared_ptr<AppSettings> settings, std::string serial,
                     std::string userName, std::function<std::vector<Backlog::Item>()> backlog)
    : target_(std::move(target)), settings_(std::move(settings)), serial_(std::move(serial)),
      userName_(std::move(userName)), backlog_(std::move(backlog)) {}

void DirectRun::takeProgress(JobRecord& job, const JobProgress& progress) {
    const std::string& phase = progress.phase();
    // Zero means the report carries no id, so the one already in the record stays; a page count of
    // 0 is treated the same way below.
    if (progress.boardId != 0)
        job.setBoardId(progress.boardId);
    job.setWireBytes(progress.wireBytes());
    if (progress.pages() > 0)
        job.setPages(progress.pages());
    // A phase not named here, such as "flip", leaves the state as it was.
    if (phase == "render") {
        job.setState(JobState::rendering);
    } else if (phase == "queued") {
        job.setState(JobState::queued);
    } else if (phase == "sent") {
        job.setState(JobState::sending);
        job.setPagesSent(progress.page());
    } else if (phase == "printing") {
        job.setState(JobState::printing);
        job.setPagesPrinted(progress.printed());
    } else if (phase == "held") {
        job.setState(JobState::held);
    }
    // Set on each report, so the first one with another phase ends the flipping mark.
    job.setFlipping(phase == "flip");
}

void DirectRun::run(const std::shared_ptr<JobRecord>& job, const std::shared_ptr<PageSource>& source,
                    const std::function<void()>& changed) {
    // Read once per run: a setting changed later applies to the next job, not to this one.
    const PrintSettings settings = settings_->printSettings();
    const Target target = target_;
    auto print = std::make_shared<PrintJob>(
        serial_, std::make_shared<const Halftone>(settings.whitePoint, 0, settings.darkness),
        settings.placement,
        [target]() -> std::shared_ptr<VtlLink> { return TcpVtlLink::connect(target.host, target.port); });
    print->jobName = job->name();
    print->userName = userName_;
    print->clientName = "VANTREL-Linux";
    print->fullBleedFit = settings.fullBleedFit;
    print->fullBleedMarginMm = settings.fullBleedMarginMm;
    print->sourceId = settings_->ensureQueueSource();
    // Runs each time the print job asks, so it reports the waiting jobs of that moment and not
    // those at the start.
    print->backlog = [backlog = backlog_] {
        std::vector<VtlQueueItem> items;
        for (const auto& item : backlog())
            items.push_back({item.tag, static_cast<int>(item.pages), item.usb});
        return items;
    };
    print->progress = [job, changed](const JobProgress& progress) {
        takeProgress(*job, progress);
        changed();
    };
    {
        // Checking canceled_ and publishing job_ under one lock leaves no gap: a cancel before
        // this point is passed on here, and a later one finds job_ set.
        std::lock_guard guard(lock_);
        if (canceled_)
            print->cancel();
        job_ = print;
    }
    job->setAttempts(job->attempts() + 1);
    const JobResult result = print->print(source);
    // The last report may have been a flip, so the mark is cleared before the result goes into the
    // record.
    job->setFlipping(false);
    job->apply(result);
    changed();
}

void DirectRun::cancel() {
    std::shared_ptr<PrintJob> job;
    {
        std::lock_guard guard(lock_);
        canceled_ = true;
        // The pointer is copied so that the print job is canceled outside the lock, and the copy
        // keeps it alive meanwhile.
        job = job_;
    }
    if (job)
        job->cancel();
}

bool DirectRun::continueDuplex() {
    // Held over both the test and the call; false means there is no print job yet or it is not
    // waiting for a flip.
    std::lock_guard guard(lock_);
    if (!job_ || !job_->flipping())
        return false;
    job_->continueDuplex();
    return true;
}

} // namespace vantrel
