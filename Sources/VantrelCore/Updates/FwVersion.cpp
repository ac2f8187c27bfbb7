/*
 * Turns a version text into three numbers in one pass that cuts a piece off the front each round,
 * and compares two texts through those numbers.
 */
#include "Updates/FwVersion.h"

namespace vantrel::FwVersion {

std::optional<Parts> parse(std::string_view text) {
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
        text.remove_prefix(1);
    Parts parts{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t dot = text.find('.');
        const bool last = i + 1 == parts.size();
        if (last != (dot == std::string_view::npos))
            return std::nullopt; // two pieces, or four and more
        const std::string_view piece = last ? text : text.substr(0, dot);
        // Nine digits give at most 999999999, which fits an int, so the sum below cannot overflow.
        if (piece.empty() || piece.size() > 9)
            return std::nullopt;
        int value = 0;
        for (char c : piece) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        parts[i] = value;
        if (!last)
            text.remove_prefix(dot + 1);
    }
    return parts;
}

std::optional<int> compare(std::string_view a, std::string_view b) {
    const auto x = parse(a);
    const auto y = parse(b);
    if (!x || !y)
        return std::nullopt;
    if (*x == *y)
        return 0;
    return *x < *y ? -1 : 1;
}

} // namespace vantrel::FwVersion
