// The state of a job, as the history file and the job lists name it.
#pragma once

#include <optional>
#include <string_view>

namespace vantrel {

enum class JobState { queued, rendering, sending, printing, held, printed, failed, canceled };

// "queued", "rendering", ... : the name of the case.
std::string_view toString(JobState state);
// Exactly one of the eight names (letter case counts); nothing for any other text.
std::optional<JobState> jobStateFrom(std::string_view text);
// printed, failed and canceled are final.
constexpr bool isTerminal(JobState state) {
    return state == JobState::printed || state == JobState::failed || state == JobState::canceled;
}

} // namespace vantrel
