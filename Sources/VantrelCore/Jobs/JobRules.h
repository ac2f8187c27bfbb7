// The decisions taken when a queued job reaches the head of its printer's queue,
// and when the user cancels a job that is not running. They only read and set
// record fields; the job engine acts on them.
#pragma once

#include "Jobs/JobRecord.h"

#include <cstdint>
#include <string_view>

namespace vantrel::JobRules {

enum class Start { skip, cancel, noPrinter, run };

// skip a finished job; cancel one the user canceled before it started; run one bound
// to a printer or, unbound, when a printer is chosen; otherwise noPrinter. `current`
// (the chosen printer's serial) takes no part in the decision.
Start start(const JobRecord& job, bool canceled, std::string_view current, bool hasPrinter);

// Cancels a job that is not finished (state, "job.canceled", empty message, finish
// time `nowMs`) and says whether it did. It does not store the record.
bool cancelQueued(JobRecord& job, std::int64_t nowMs);

} // namespace vantrel::JobRules
