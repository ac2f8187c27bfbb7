// A job printed over the network or through the relay: the core's JobRunner, wired to the
// driver. The runner reads the app's print settings afresh at every run, finds printer
// `serial` through the driver's look-up, tells the driver what it found (the chosen
// printer's record becomes the published one, another printer's only refreshes the
// directory), reports this computer's other waiting jobs under its queue source, places the
// band by the printer's calibration and reaches a joined printer through the relay.
//
// The hooks hold the driver only through its lifetime token (posted work does nothing once
// the driver is gone) and its gate (the look-up, which runs on the run's thread, calls into
// the driver only while the gate is open, and the driver waits for it as it goes). They hold
// strongly what they read (the settings store, the backlog, the remote watcher). Made on the
// main actor; `run` blocks a thread of its own.
#pragma once

#include "Driver/Driver.h"
#include "Jobs/JobRunner.h"

#include <memory>
#include <mutex>
#include <string>

namespace vantrel {

class NetworkRun final : public JobRun {
public:
    // The run of `job` for printer `serial` (upper case); `chosen` is the chosen printer's serial.
    NetworkRun(Driver& driver, const JobRecord& job, const std::string& serial, const std::string& chosen);

    void run(const std::shared_ptr<JobRecord>& job, const std::shared_ptr<PageSource>& source,
             const std::function<void()>& changed) override;
    void cancel() override { runner_->cancel(); }
    bool continueDuplex() override { return runner_->continueDuplex(); }
    // The runner's last line, held back for the driver.
    std::string endLine() override;

    JobRunner& runner() { return *runner_; }

    // The settings' placement, shifted by the printer's calibration (hundredths of a millimetre).
    static PlacementSettings placement(const PrintSettings& settings, const BoardInfo& board);

private:
    std::unique_ptr<JobRunner> runner_;
    std::mutex lock_; // guards endLine_
    std::string endLine_;
};

} // namespace vantrel
