// The job's options as the printing system hands them to the backend (its fifth argument), and
// what a picture takes from them: the paper and the turn the job asked for.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::JobOptions {

// Blank-separated "name=value" (a value may be quoted with ' or " or hold backslash escapes) or a
// bare "name" (true). A later option of the same name wins; a name is never empty and holds no
// blank and no "=".
std::map<std::string, std::string> read(std::string_view text);

// The app's paper ("A4", "A5", "A6", "B5" or "Letter") for the queue's page size (the PPD's own
// names) or the job's media (those names or their standard ones); nothing for any other.
std::optional<std::string> paperOf(const std::map<std::string, std::string>& options);

// "landscape" for -o landscape or a landscape orientation-requested (4, or 5 turned the other
// way), "portrait" for a portrait one (3, 6); nothing: each picture stands as it fits best.
std::optional<std::string> turnOf(const std::map<std::string, std::string>& options);

} // namespace vantrel::JobOptions
