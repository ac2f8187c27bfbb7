// The text tables under test, with their codes, for table-driven tests.
#pragma once

#include "Text/Strings.h"

#include <span>
#include <string_view>
#include <vector>

namespace vantrel::test {

struct NamedTable {
    std::string_view code;
    std::span<const TextEntry> entries;
};

inline std::vector<NamedTable> allTables() {
    return {
        {"en", Strings::en()}, {"vi", Strings::vi()}, {"zh", Strings::zh()},
        {"my", Strings::my()}, {"hi", Strings::hi()}, {"ar", Strings::ar()},
        {"th", Strings::th()}, {"lo", Strings::lo()}, {"km", Strings::km()},
    };
}

} // namespace vantrel::test
