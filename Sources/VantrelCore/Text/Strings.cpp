/*
 * Picks the built-in text table for a language code and finds a key's text in it by binary search.
 */
#include "Text/Strings.h"

#include <algorithm>

namespace vantrel::Strings {

std::span<const TextEntry> table(std::string_view code) {
    if (code == "vi")
        return vi();
    if (code == "zh")
        return zh();
    if (code == "my")
        return my();
    if (code == "hi")
        return hi();
    if (code == "ar")
        return ar();
    if (code == "th")
        return th();
    if (code == "lo")
        return lo();
    if (code == "km")
        return km();
    return en();
}

const std::string_view* find(std::span<const TextEntry> table, std::string_view key) {
    // This stops at the first key not below `key`, which may be the end or another key, so both
    // are ruled out before the text is returned.
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const TextEntry& e, std::string_view k) { return e.key < k; });
    if (it == table.end() || it->key != key)
        return nullptr;
    return &it->text;
}

} // namespace vantrel::Strings
