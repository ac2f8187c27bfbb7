/*
 * Narrows log lines to one day and joins incoming lines to those already held, building new
 * vectors and leaving the inputs untouched.
 */
#include "Discovery/LogTail.h"

#include <string_view>
#include <unordered_set>

namespace vantrel {

std::vector<std::string> LogTail::today(const std::vector<std::string>& lines, const std::string& day) {
    std::vector<std::string> kept;
    for (const std::string& line : lines)
        if (line.starts_with(day))
            kept.push_back(line);
    // Cuts from the front so the end of the log stays: 620 matching lines lose the first 120.
    if (kept.size() > max)
        kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(max));
    return kept;
}

std::vector<std::string> LogTail::merge(const std::vector<std::string>& held,
                                        const std::vector<std::string>& incoming) {
    // Views into `held`, which outlives the set. New lines are not added to it, so {A, B} with {B,
    // C, C} gives A, B, C, C.
    const std::unordered_set<std::string_view> present(held.begin(), held.end());
    std::vector<std::string> out = held;
    for (const std::string& line : incoming)
        if (!present.contains(line))
            out.push_back(line);
    return out;
}

} // namespace vantrel
