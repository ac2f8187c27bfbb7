// What the jobs panel shows: one group per printer, the chosen printer's first,
// each with its live jobs and then its failed ones, a heading and a health; and
// the jobs button's badge. Pure functions of their arguments.
#pragma once

#include "Jobs/JobRecord.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

enum class GroupHealth { quiet, busy, hand, offline };

struct JobGroup {
    std::string serial; // upper case; jobs without a proper serial join the chosen printer's
    bool viewed = false;
    std::vector<std::shared_ptr<JobRecord>> jobs; // live ones, then the failed ones
    std::string stateKey;                         // the heading's "state." key; empty: nothing to say
    GroupHealth health = GroupHealth::quiet;
};

namespace JobGroups {

// The order in which keys that need a person win a group's heading.
inline constexpr std::array<std::string_view, 5> handFirst{"state.service", "state.jam", "state.door",
                                                           "state.toner", "state.paper"};

struct Badge {
    std::int64_t count = 0;
    bool needsPerson = false;
};

// Not finished, or failed.
bool listed(const JobRecord& job);
// Groups the listed jobs: the chosen printer's (`viewed`) group first, the others by
// printer name, compared without regard to letter case in `locale` (ICU; empty: the
// user's), equal names by serial.
std::vector<JobGroup> build(const std::vector<std::shared_ptr<JobRecord>>& jobs, const std::string& viewed,
                            const std::function<std::string(const std::string& serial)>& nameOf,
                            const std::string& locale = {});
Badge badge(const std::vector<JobGroup>& groups);

} // namespace JobGroups

} // namespace vantrel
