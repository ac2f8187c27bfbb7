// The page-range text users type ("1-3, 5"), read and written. Page numbers in the text
// are 1-based; page lists are 0-based page indexes.
//
// Reading: en and em dashes count as "-"; pieces are separated by ",", ";" and " " and
// trimmed of white space (Unicode spaces included). A piece is a page ("4", "+4") or a
// range "lo-hi" where an empty lo means 1 and an empty hi the last page ("-3", "5-", "-").
// A piece that is not a decimal number, overflows, lies outside 1 ... count or runs
// backwards makes the whole text invalid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::PageRange {

// The groups the app's texts show before cutting off with ", …".
inline constexpr std::int64_t defaultMaxGroups = 8;

// The selected page indexes of a document of `count` pages, ascending and each once;
// nothing when the text is not valid, selects nothing or count is below 1.
std::optional<std::vector<std::int64_t>> parse(std::string_view text, std::int64_t count);

// "1-3, 5, 7-8" for the indexes 0, 1, 2, 4, 6, 7 (ascending); after `maxGroups` runs
// the rest becomes ", …". An empty list gives the empty text.
std::string format(const std::vector<std::int64_t>& pages, std::int64_t maxGroups = defaultMaxGroups);

// `text` without white space at either end (ASCII and Unicode spaces).
std::string_view trimmed(std::string_view text);

} // namespace vantrel::PageRange
