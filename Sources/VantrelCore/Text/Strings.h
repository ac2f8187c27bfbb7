#pragma once

// The nine built-in text tables. Each table lists the same keys, sorted in byte order, so a key is
// found by a binary search; every text holds exactly the placeholders ({0}, {1}, {2}) of its English
// text. Counted texts are the exception (Text/Counts.h): a table adds every plural form its own
// language's rules select ("jobs.count.few"), and a form of exactly one number may leave its number
// out. The tables are compiled in (one source file per language, Strings<Code>.cpp) and never read
// from disk.

#include <span>
#include <string_view>

namespace vantrel {

struct TextEntry {
    std::string_view key;
    std::string_view text;
};

namespace Strings {

std::span<const TextEntry> en();
std::span<const TextEntry> vi();
std::span<const TextEntry> zh();
std::span<const TextEntry> my();
std::span<const TextEntry> hi();
std::span<const TextEntry> ar();
std::span<const TextEntry> th();
std::span<const TextEntry> lo();
std::span<const TextEntry> km();

// The table of a language code; every code that has no table of its own (including "en") gets English.
std::span<const TextEntry> table(std::string_view code);

// The text of `key` in `table`, or nullptr.
const std::string_view* find(std::span<const TextEntry> table, std::string_view key);

} // namespace Strings
} // namespace vantrel
