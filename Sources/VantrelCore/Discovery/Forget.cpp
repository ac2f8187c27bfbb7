/*
 * Cancels the unfinished jobs of the remembered printer, then clears the memory of it. The
 * overload for records wraps each one in a `Job` and passes the list to the other, which does the
 * work.
 */
#include "Discovery/Forget.h"

#include "Base/Ascii.h"

namespace vantrel {

void Forget::apply(PrinterMemory& memory, const std::vector<Job>& jobs,
                   const std::function<void(const std::string&)>& cancel) {
    // Both serials are compared in upper case, so "ab12" matches "AB12".
    const std::string serial = asciiUpper(memory.printerSerial());
    if (!serial.empty()) {
        for (const Job& job : jobs) {
            if (job.finished && job.finished())
                continue;
            // A job without a `printerSerial` function is left alone.
            if (job.printerSerial && asciiUpper(job.printerSerial()) == serial && cancel)
                cancel(job.id);
        }
    }
    memory.setPrinterSerial("");
    memory.setPrinterIp("");
    memory.setPrinterHost("");
}

void Forget::apply(PrinterMemory& memory, const std::vector<std::shared_ptr<JobRecord>>& jobs,
                   const std::function<void(const std::string&)>& cancel) {
    std::vector<Job> views;
    views.reserve(jobs.size());
    for (const auto& record : jobs) {
        if (!record)
            continue;
        // The functions hold the shared pointer by value, which keeps the record alive while the
        // views exist.
        views.push_back(Job{record->id(), [record] { return record->isTerminal(); },
                            [record] { return record->printerSerial(); }});
    }
    apply(memory, views, cancel);
}

} // namespace vantrel
