// How one run of a print job ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

enum class JobOutcome {
    printed,          // every page came out
    partiallyPrinted, // some sheets came out, then the job ended short
    refused,          // the printer or this side refused the job
    busy,             // the printer answered busy to the session or the job request
    failed,           // no sheet came out, or the document cannot be rendered
    unreachable,      // the printer cannot be reached or was lost
    canceled,
};

struct JobResult {
    JobResult(JobOutcome how, std::string text, std::int64_t sent, std::int64_t printed,
              std::optional<std::int64_t> printerJobId, std::int64_t bytes, std::int64_t elapsed)
        : outcome(how), message(std::move(text)), pagesSent(sent), pagesPrinted(printed), jobId(printerJobId),
          wireBytes(bytes), elapsedMs(elapsed) {}

    JobOutcome outcome;
    // An English sentence for the log and the record's detail; empty when there is nothing to say.
    std::string message;
    std::int64_t pagesSent;
    std::int64_t pagesPrinted; // sheets that came out, as far as known
    // The printer's id of the job (its ticket while still in line); none when it never gave one.
    std::optional<std::int64_t> jobId;
    std::int64_t wireBytes;
    std::int64_t elapsedMs;
    // Positions among the pages this run printed that must be printed again (a lost back sheet).
    std::optional<std::vector<std::int64_t>> reprint;
    // The printer stopped a two-sided job at its tray gate.
    bool trayGate = false;

    bool operator==(const JobResult&) const = default;
};

} // namespace vantrel
