// A text without the ASCII blanks (space, tab, line ends, vertical tab, form feed) at either end: a
// tool's answer or a field of a package's control file as it is compared and shown.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

inline std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

} // namespace vantrel
