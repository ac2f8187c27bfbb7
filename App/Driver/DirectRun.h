// A job printed straight to a printer at a known address over TCP: one PrintJob with the
// app's print settings, no search for the printer and no retries. It serves the command
// line printing of scripts/run.sh (the printer emulator on loopback) until the job runner,
// which finds the printer and waits for it, takes over the network runs.
#pragma once

#include "Driver/AppSettings.h"
#include "Driver/Backlog.h"
#include "Driver/Driver.h"
#include "Jobs/PrintJob.h"

#include <memory>
#include <mutex>
#include <string>

namespace vantrel {

class DirectRun final : public JobRun {
public:
    struct Target {
        std::string host = "127.0.0.1";
        int port = 9120;
    };

    DirectRun(Target target, std::shared_ptr<AppSettings> settings, std::string serial, std::string userName,
              std::function<std::vector<Backlog::Item>()> backlog);

    void run(const std::shared_ptr<JobRecord>& job, const std::shared_ptr<PageSource>& source,
             const std::function<void()>& changed) override;
    void cancel() override;
    bool continueDuplex() override;

    // A print job's report taken into the record: state, counters, live keys.
    static void takeProgress(JobRecord& job, const JobProgress& progress);

private:
    const Target target_;
    const std::shared_ptr<AppSettings> settings_;
    const std::string serial_;
    const std::string userName_;
    const std::function<std::vector<Backlog::Item>()> backlog_;
    std::mutex lock_;
    std::shared_ptr<PrintJob> job_;
    bool canceled_ = false;
};

} // namespace vantrel
