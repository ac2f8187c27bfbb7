// A job printed over the USB cable: the driver drives the core's print job itself, inside
// a loop of its own that
//
// - acquires the port for each attempt (on a fresh 4 MiB thread): finds the job's printer on
//   the cable, opens it, checks that it answers (HELLO and STATUS; the record only feeds the
//   print's calibration), and gives the port back before the print takes it again;
// - waits for the printer within the job's wait budget (the waiting setting, in minutes),
//   with pauses of 5, 10, 20, then 30 s; the budget starts again whenever the printer was
//   found and is moved forward to the printer's last answer after each print;
// - retries every 5 s while another program holds the printer's interface (at most 30 min,
//   counted from the first such answer since the printer was last found);
// - retries every 5 s while the printer's own queue is full, within the wait budget counted
//   from the first full answer; then the job ends with the print's busy result;
// - prints again from the acquisition when a whole print did not reach the printer and
//   nothing came out;
// - moves the job record through its states and message keys, logs each step (the last one
//   held back for the driver, with `holdEndLine`), and tells the USB watch when the chosen
//   printer starts printing, what it reports and when it ends.
//
// Threads: `run` blocks the driver's run thread; `cancel` and `continueDuplex` come from
// other threads at any time. A cancel ends every wait of the run at once (the port included)
// and cancels the print job; the run then ends the record as canceled. Progress reports of a
// print are taken in under the print's live flag, so a report that comes after the print
// returned changes nothing.
#pragma once

#include "Driver/AppSettings.h"
#include "Driver/Backlog.h"
#include "Driver/Driver.h"
#include "Driver/UsbWatch.h"
#include "Jobs/PrintJob.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace vantrel {

// What one acquisition attempt found.
struct UsbAcquire {
    enum class Kind {
        ready, // the printer is on the cable and could be opened; the port is free again
        wait,  // not usable now: wait and try again (`key`, `detail`)
        busy,  // another program holds the printer's interface (`detail`)
    };
    Kind kind = Kind::wait;
    UsbPrinterInfo entry;
    std::optional<BoardInfo> board; // ready: the printer's checked status record, when read
    std::string key;
    std::string detail;
};

// True while a print's progress may still reach the job record.
class LiveFlag {
public:
    // Runs `fn` while the flag is up; the flag cannot go down meanwhile.
    template <class F> void whileLive(F fn) {
        std::lock_guard guard(lock_);
        if (v_)
            fn();
    }
    void end() {
        std::lock_guard guard(lock_);
        v_ = false;
    }

private:
    std::mutex lock_;
    bool v_ = true;
};

class UsbRun final : public JobRun {
public:
    static constexpr std::int64_t portBusyPauseMs = 5000;
    static constexpr std::int64_t portBusyLimitMs = 1800000; // told as 30 minutes
    static constexpr std::int64_t queueFullPauseMs = 5000;
    static constexpr std::int64_t waitBaseMs = 5000;
    static constexpr int replyTimeoutMs = 3000;
    static constexpr const char* clientName = "VANTREL-macOS-job";

    struct Context {
        std::shared_ptr<AppSettings> settings;
        std::shared_ptr<UsbWatch> watch;
        std::shared_ptr<Backlog> backlog;
        std::string userName;
        // Opens the document again for a second print of the run.
        std::function<std::shared_ptr<PageSource>(const JobDoc&)> open;
        // The run's last line is held back for `endLine` (the driver logs it once the end is
        // stored) instead of being logged.
        bool holdEndLine = false;
    };

    // `serial`: the job's printer, upper case.
    UsbRun(Context context, const std::string& serial);

    void run(const std::shared_ptr<JobRecord>& job, const std::shared_ptr<PageSource>& source,
             const std::function<void()>& changed) override;
    void cancel() override;
    bool continueDuplex() override;
    // The run opens the document for each print itself; one it cannot open ends the job with
    // the result "could not open the document (...)". A source it is given serves the first print.
    bool opensDocument() const override { return true; }
    std::string endLine() override;
    bool canceled() const;

    // One acquisition attempt; never throws. The wait for the port ends on `stop`.
    static UsbAcquire acquire(const std::string& serial, UsbWatch& watch, std::stop_token stop = {});
    // The printer's status record when it answers within the reply limit, looks like ours
    // and carries `serial`; nothing otherwise. Never throws.
    static std::optional<BoardInfo> ownBoard(UsbVtlLink& link, const std::string& serial);
    // The pause before the next look for the printer after `waits` earlier ones: 5, 10, 20, 30, 30, ... s.
    static std::int64_t waitPauseMs(std::int64_t waits);

    // What a print takes from the settings and the document: the document's own options as
    // stored, else the settings' (the margin rounded to 0.1 mm, not below 0); the darkness
    // held to -5...5 either way.
    struct Look {
        std::int64_t darkness = 0;
        bool fullBleedFit = true;
        double fullBleedMarginMm = 5.0;
        bool operator==(const Look&) const = default;
    };
    static Look lookFor(const PrintSettings& settings, const std::optional<JobDoc>& doc);
    // The settings' placement, shifted by the printer's stored calibration (hundredths of a mm).
    static PlacementSettings placementFor(const PrintSettings& settings,
                                          const std::optional<BoardInfo>& board);

private:
    struct Attempt;

    // Stores the running print job (none after it returned); cancels it when the run was canceled.
    void attach(const std::shared_ptr<PrintJob>& job);
    // Sleeps `ms` on the clock; true when the run was canceled by its end.
    bool pause(std::int64_t ms);
    std::shared_ptr<PrintJob> makePrintJob(Attempt& attempt, const UsbAcquire& found);
    std::shared_ptr<VtlLink> connect(const UsbPrinterInfo& entry);

    const Context context_;
    const std::string serial_;
    std::stop_source stop_;
    mutable std::mutex lock_; // guards canceled_, job_, lastLink_ and endLine_
    bool canceled_ = false;
    std::string endLine_;
    std::shared_ptr<PrintJob> job_;
    std::weak_ptr<VtlLink> lastLink_;
};

} // namespace vantrel
