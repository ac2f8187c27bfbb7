// This computer's unfinished jobs in dispatch order, for the printer's waiting line: a run
// reports the others for its printer. Read from the runs' threads while the main actor
// adds and removes jobs, so every call holds the lock for its whole duration.
#pragma once

#include "Jobs/JobRecord.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel {

class Backlog {
public:
    struct Item {
        std::uint32_t tag = 0;
        std::int64_t pages = 0;
        bool usb = false;
        friend bool operator==(const Item&, const Item&) = default;
    };

    static constexpr std::size_t maxItems = 16;

    // A job dispatched again moves to the end.
    void add(const std::shared_ptr<JobRecord>& job);
    void remove(const std::string& id);
    // The unfinished jobs other than `except` whose printer (theirs, or `chosen` when they
    // have none), upper-cased, is `serial` upper-cased: the first 16.
    std::vector<Item> items(const std::string& serial, const std::string& except,
                            const std::string& chosen) const;

private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<JobRecord>> items_;
};

} // namespace vantrel
