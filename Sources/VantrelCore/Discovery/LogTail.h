// The two list operations behind the live view of the day's log.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vantrel {

namespace LogTail {

inline constexpr std::size_t max = 500;

// The lines that begin with `day` ("2025-03-14"), in order; at most the last 500.
std::vector<std::string> today(const std::vector<std::string>& lines, const std::string& day);
// `held`, then each incoming line whose text is not among `held` (two equal new
// lines are both kept). Not cut to `max`: the live view trims it itself.
std::vector<std::string> merge(const std::vector<std::string>& held,
                               const std::vector<std::string>& incoming);

} // namespace LogTail

} // namespace vantrel
