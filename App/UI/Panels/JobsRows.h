// What the jobs panel shows, without Qt: each group's header (health dot, name, "on show", count,
// state line and advice), each job's row (status line, attention, whether Cancel is enabled) and each
// failed job's row (reason, detail, advice, which buttons), which group a reveal names, and the
// strength of the revealed group's flash over time. Pure functions of the records and the language.
#pragma once

#include "Jobs/JobGroups.h"
#include "Text/Palette.h"

#include <optional>
#include <string>

namespace vantrel::JobsRows {

struct Line {
    std::string text;
    Palette::Argb color = 0;
    bool semibold = false;
    bool operator==(const Line&) const = default;
};

struct Header {
    Palette::Argb dot = 0;
    std::string name;
    std::string viewing; // "  (on show)" when it is the printer on show, else empty
    std::string count;
    std::optional<Line> state;
    std::optional<std::string> advice;
};

struct JobLine {
    std::string status;
    bool attention = false; // amber, else grey
    bool cancelEnabled = true;
};

struct FailedLine {
    std::string reason;
    std::string detail; // the middle-dot joiner and the detail, or empty
    std::optional<std::string> advice;
    bool lostSheets = false; // buttons Print these again and Dismiss
    bool retry = false;      // outside the lost-sheets case: Print again before Dismiss
};

Header header(const JobGroup& group, const std::string& name);
JobLine jobLine(const JobRecord& job);
FailedLine failedLine(const JobRecord& job);
// `reveal` names the group, without regard to case.
bool revealed(const JobGroup& group, const std::optional<std::string>& reveal);
// The revealed group's highlight `seconds` after it was brought in: 1 for 0.4 s, then falling
// linearly to 0 over 1.6 s; 0 before and after.
double flashAt(double seconds);

} // namespace vantrel::JobsRows
