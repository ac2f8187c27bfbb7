// Forgetting the chosen printer: its unfinished jobs are cancelled and the
// remembered serial, address and host are cleared.
#pragma once

#include "Discovery/PrinterMemory.h"
#include "Jobs/JobRecord.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

namespace Forget {

// One job as forgetting sees it. Each function reads the record under the
// record's own lock; none is called with another lock held.
struct Job {
    std::string id;
    std::function<bool()> finished;             // printed, failed or canceled
    std::function<std::string()> printerSerial; // empty when bound to no printer
};

// Cancels (through `cancel`, with the job's id, no lock held) every unfinished job
// bound to the chosen printer, then clears the serial, the address and the host.
// With no printer chosen only the memory is cleared: jobs that wait for a
// printer choice are not the chosen printer's and stay.
void apply(PrinterMemory& memory, const std::vector<Job>& jobs,
           const std::function<void(const std::string&)>& cancel);
// The same over the app's job records.
void apply(PrinterMemory& memory, const std::vector<std::shared_ptr<JobRecord>>& jobs,
           const std::function<void(const std::string&)>& cancel);

} // namespace Forget

} // namespace vantrel
