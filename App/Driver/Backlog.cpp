/*
 * Keeps the jobs in the order they were last added and picks out those waiting for one printer.
 * The list shares the job records, so each query sees their present state, pages and route.
 */
#include "Driver/Backlog.h"

#include "Base/Ascii.h"

#include <algorithm>

namespace vantrel {

void Backlog::add(const std::shared_ptr<JobRecord>& job) {
    std::lock_guard guard(lock_);
    std::erase_if(items_, [&](const auto& item) { return item->id() == job->id(); });
    items_.push_back(job);
}

void Backlog::remove(const std::string& id) {
    std::lock_guard guard(lock_);
    std::erase_if(items_, [&](const auto& item) { return item->id() == id; });
}

std::vector<Backlog::Item> Backlog::items(const std::string& serial, const std::string& except,
                                          const std::string& chosen) const {
    const std::string wanted = asciiUpper(serial);
    std::lock_guard guard(lock_);
    std::vector<Item> out;
    for (const auto& job : items_) {
        // Counted on the matches, so skipped jobs do not use up the limit.
        if (out.size() == maxItems)
            break;
        if (job->isTerminal() || job->id() == except)
            continue;
        const std::string own = job->printerSerial();
        // A job without a printer counts for the chosen one: with own empty and chosen "ab12", it
        // matches serial "AB12".
        if (asciiUpper(own.empty() ? chosen : own) != wanted)
            continue;
        out.push_back({job->tag(), job->pages(), job->route() == "usb"});
    }
    return out;
}

} // namespace vantrel
