// The text tables under test, with their codes, for table-driven tests.
#pragma once

#include "Text/Strings.h"

#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::test {

// The plural forms that only some languages have ("jobs.count.few"): a table may hold them beside the
// keys every table shares, which are the English table's.
inline bool isExtraForm(std::string_view key) {
    return Strings::find(Strings::en(), key) == nullptr;
}

struct NamedTable {
    std::string_view code;
    std::vector<TextEntry> entries; // the keys every table shares, in order
    std::vector<TextEntry> forms;   // the language's own plural forms
};

inline std::vector<NamedTable> allTables() {
    const std::pair<std::string_view, std::span<const TextEntry>> tables[] = {
        {"en", Strings::en()}, {"vi", Strings::vi()}, {"zh", Strings::zh()},
        {"my", Strings::my()}, {"hi", Strings::hi()}, {"ar", Strings::ar()},
        {"th", Strings::th()}, {"lo", Strings::lo()}, {"km", Strings::km()},
    };
    std::vector<NamedTable> out;
    for (const auto& [code, table] : tables) {
        NamedTable named{code, {}, {}};
        for (const auto& entry : table)
            (isExtraForm(entry.key) ? named.forms : named.entries).push_back(entry);
        out.push_back(std::move(named));
    }
    return out;
}

} // namespace vantrel::test
