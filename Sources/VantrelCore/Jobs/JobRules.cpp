/*
 * Tests a queued job's fields in a fixed order, where finished beats canceled and canceled beats a
 * missing printer, and writes the closing fields of a job canceled while waiting.
 */
#include "Jobs/JobRules.h"

namespace vantrel::JobRules {

Start start(const JobRecord& job, bool canceled, std::string_view /*current*/, bool hasPrinter) {
    if (job.isTerminal()) {
        return Start::skip;
    }
    if (canceled) {
        return Start::cancel;
    }
    if (!job.printerSerial().empty() || hasPrinter) {
        return Start::run;
    }
    return Start::noPrinter;
}

bool cancelQueued(JobRecord& job, std::int64_t nowMs) {
    if (job.isTerminal()) {
        return false;
    }
    // State before key, as markCanceling() expects.
    job.setState(JobState::canceled);
    job.setMessageKey("job.canceled");
    job.setMessage("");
    job.setFinished(nowMs);
    return true;
}

} // namespace vantrel::JobRules
