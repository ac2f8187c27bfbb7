// Texts of printing from outside (through the relay): time left on a joined printer, why it cannot be
// used, an invitation's length, a relay door's city, the kind of device that took an invitation, a
// round-trip time. Pure functions in the current language (`L10n`); dates and times in `L10n::locale()`
// and the local time zone. "Now" is always passed in (milliseconds since 1970 on this computer's clock),
// so callers and tests decide what time it is.
#pragma once

#include "Text/Palette.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The facts of a joined remote printer that the texts read.
struct RemoteFacts {
    std::int64_t until = 0;      // end of this computer's right to print, seconds since 1970 on the
                                 // printer's clock; 0 means without end
    std::int64_t printerNow = 0; // the printer's clock, seconds since 1970, when it last answered
    std::int64_t lastAnswer = 0; // when it last answered, ms since 1970 on this computer's clock
    std::string lastVerdict;     // "Unknown" and "Blocked": no longer allowed; "Expired": time is up

    // Milliseconds left at `nowMs`, never below 0: the printer's clock decides the end, shifted by the
    // time that passed here since it last answered.
    std::int64_t leftMs(std::int64_t nowMs) const;
    // True when the verdict is "Expired", or when a right with an end has no time left.
    bool expired(std::int64_t nowMs) const;
    // True when the verdict says this computer is no longer allowed ("Unknown", "Blocked").
    bool refused() const;
};

// Why the last attempt to reach a relay-only printer failed, as far as the texts care.
struct CloudFailure {
    enum class Kind { refused, offline, other };
    Kind kind = Kind::other;
    std::string verdict; // for `refused`: the verdict of the printer's welcome ("Off", "Expired", …)
};

namespace RemoteText {

struct Line {
    std::string text;
    Palette::Argb color = 0;
};

// "remote.left.*": forever, expired, minutes or hours left (rounded up), or until a short date.
std::string left(std::int64_t until, std::int64_t printerNow, std::int64_t sinceMs);
// One line for a joined printer: time left (and the clock time of the end when under a day), or why not.
Line leftLine(const RemoteFacts& printer, std::int64_t nowMs);
// The "hero.cloud.*" key of why a relay-only printer cannot print now, or nothing.
std::optional<std::string> cloudWhy(const RemoteFacts* printer, const CloudFailure* error,
                                    std::int64_t nowMs);
// True when the printer last answered more than an hour before `nowMs`.
bool longGone(const RemoteFacts& printer, std::int64_t nowMs);
// The label of an invitation's length ("remote.dur.*").
std::string until(std::int64_t until, std::int64_t from);
// A duration in minutes, or hours and minutes (`Counts::duration`); at least one minute.
std::string span(std::int64_t seconds);
// Short date and time of a moment (seconds since 1970); the empty text for 0.
std::string when(std::int64_t seconds);
// Short time of day of a moment (ms since 1970).
std::string clock(std::int64_t ms);
// Why the relay link last dropped (1 to 4), else the empty text.
std::string why(int cause);
// The kind of device that took an invitation.
std::string kind(int kind);
// A round-trip time rounded to whole milliseconds, or an en dash.
std::string ms(std::optional<double> value);
// The text with its first character in upper case in the current locale.
std::string cap(std::string_view text);
// The city of a relay door's location code; an unknown code answers itself, upper-cased.
std::string city(std::string_view code);

} // namespace RemoteText
} // namespace vantrel
