// What the notices panel shows, without Qt: the heading's two actions, and for each notice its accent
// and glyph, title, second line, meta line and state chip; the duration text `after` and the rows'
// clock `hhmm`. Pure functions of the notices and the current language.
#pragma once

#include "Jobs/NoticeCenter.h"
#include "Text/Palette.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::BellRows {

enum class Glyph { plus, exclamation, check };

struct Chip {
    std::string text;
    Palette::Argb color = 0;
    bool operator==(const Chip&) const = default;
};

struct Row {
    std::int64_t id = 0;
    bool unread = false;
    Palette::Argb accent = 0;
    Glyph glyph = Glyph::check;
    std::string title;  // semibold while unread
    std::string second; // none when empty
    Palette::Argb secondColor = 0;
    std::string meta; // printer name, the middle-dot joiner, hh:mm
    std::optional<Chip> chip;
    // A click (besides marking it read) opens the jobs panel at `serial`.
    bool opensJobs = false;
    std::string serial;
};

struct Heading {
    bool readAll = false; // some notice is unread
    bool clear = false;   // some notice is not open
};

inline constexpr const char* joiner = "  \u00B7  ";

Heading heading(const std::vector<Notice>& notices);
Row row(const Notice& notice);

// Minutes (seconds / 60, halves away from zero): none under 1, minutes up to 59, else hours and minutes
// (`Counts::duration`).
std::optional<std::string> after(double seconds);
// "HH:mm" of a wall time in the local zone, 24-hour, with ASCII digits, in every language.
std::string hhmm(std::int64_t wallMs);

} // namespace vantrel::BellRows
