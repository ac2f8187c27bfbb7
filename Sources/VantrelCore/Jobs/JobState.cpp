/*
 * Maps job states to their text names and back through one shared table, by index one way and by
 * search the other.
 */
#include "Jobs/JobState.h"

#include <array>
#include <utility>

namespace vantrel {

namespace {
// The rows follow the order of JobState, because toString uses the enum value as index.
constexpr std::array<std::pair<JobState, std::string_view>, 8> names{{
    {JobState::queued, "queued"},
    {JobState::rendering, "rendering"},
    {JobState::sending, "sending"},
    {JobState::printing, "printing"},
    {JobState::held, "held"},
    {JobState::printed, "printed"},
    {JobState::failed, "failed"},
    {JobState::canceled, "canceled"},
}};
} // namespace

std::string_view toString(JobState state) {
    return names[static_cast<std::size_t>(state)].second;
}

std::optional<JobState> jobStateFrom(std::string_view text) {
    for (const auto& [state, name] : names) {
        if (name == text) {
            return state;
        }
    }
    return std::nullopt;
}

} // namespace vantrel
