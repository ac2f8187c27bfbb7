/*
 * Turns the facts of a remote printer into short texts in the current language. `leftLine` and
 * `cloudWhy` both ask `RemoteFacts` first whether the right to print was refused, then whether it
 * ran out, and only then look at the time left or at the last failure. Time left joins two clocks:
 * the end is measured on the printer's clock, the time since its last answer on this computer's.
 * Dates and times go through ICU formatters made anew for the current locale, so a change of
 * language shows at the next call.
 */
#include "Text/RemoteText.h"

#include "Text/Counts.h"
#include "Text/L10n.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vantrel {

// The two clocks are never compared: each difference is taken within one of them. With `until`
// 1000, `printerNow` 940 and an answer 10,000 ms ago, 60,000 - 10,000 leaves 50,000 ms. If this
// computer's clock was set back, the negative waiting time counts as 0, so it cannot lengthen the
// right.
std::int64_t RemoteFacts::leftMs(std::int64_t nowMs) const {
    std::int64_t left = (until - printerNow) * 1000 - std::max<std::int64_t>(0, nowMs - lastAnswer);
    return std::max<std::int64_t>(0, left);
}

bool RemoteFacts::expired(std::int64_t nowMs) const {
    if (lastVerdict == "Expired")
        return true;
    // This must come before `leftMs`, which gives 0 for a right without end and would make it look
    // expired.
    if (until == 0)
        return false;
    return leftMs(nowMs) <= 0;
}

bool RemoteFacts::refused() const {
    return lastVerdict == "Unknown" || lastVerdict == "Blocked";
}

namespace RemoteText {

namespace {

std::string format(icu::DateFormat* formatter, std::int64_t ms) {
    // ICU's factories can return null when they fail; the text is then empty.
    if (!formatter)
        return {};
    icu::UnicodeString out;
    formatter->format(static_cast<UDate>(ms), out);
    std::string text;
    out.toUTF8String(text);
    return text;
}

icu::Locale currentLocale() {
    return icu::Locale(L10n::locale().c_str());
}

std::string shortDate(std::int64_t ms) {
    std::unique_ptr<icu::DateFormat> f(
        icu::DateFormat::createDateInstance(icu::DateFormat::kShort, currentLocale()));
    return format(f.get(), ms);
}

} // namespace

std::string left(std::int64_t untilSeconds, std::int64_t printerNow, std::int64_t sinceMs) {
    if (untilSeconds == 0)
        return L10n::t("remote.left.forever");
    // Computed in seconds as a double, so that parts of a second still count when rounding up
    // below.
    double e = static_cast<double>(untilSeconds - printerNow) -
               static_cast<double>(std::max<std::int64_t>(0, sinceMs)) / 1000;
    if (e <= 0)
        return L10n::t("remote.left.expired");
    if (e < 3600) {
        // 61 seconds show as 2 minutes, 3599 as 60.
        const auto minutes = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(e / 60)));
        return L10n::t("remote.left.time", Counts::minutes(minutes));
    }
    // 3600 seconds are exactly 1 hour, 3601 already show as 2.
    if (e < 86400)
        return L10n::t("remote.left.time", Counts::hours(static_cast<std::int64_t>(std::ceil(e / 3600))));
    return L10n::t("remote.left.until", shortDate(untilSeconds * 1000));
}

Line leftLine(const RemoteFacts& printer, std::int64_t nowMs) {
    if (printer.refused())
        return {L10n::t("picker.cloud.lost"), Palette::bad};
    if (printer.expired(nowMs))
        return {L10n::t("remote.left.expired"), Palette::bad};
    Line line{cap(left(printer.until, printer.printerNow, nowMs - printer.lastAnswer)), Palette::factValue};
    std::int64_t leftMs = printer.leftMs(nowMs);
    // `leftMs` is 0 for a right without end too, so `until` is tested as well; otherwise such a
    // printer would get a clock time and the warning colour.
    if (printer.until != 0 && leftMs < 86'400'000) {
        // Adding the time left to `nowMs` puts the end on this computer's clock, even when the
        // printer's clock is off.
        line.text += " (" + clock(nowMs + leftMs) + ")";
        // Amber starts just below five minutes: 299,999 ms is amber, 300,000 is not.
        if (leftMs <= 299'999)
            line.color = Palette::amberText;
    }
    return line;
}

bool longGone(const RemoteFacts& printer, std::int64_t nowMs) {
    return nowMs - printer.lastAnswer > 3'600'000;
}

// The printer's own facts win over `error`: a refused or expired right is reported even when no
// attempt has failed. The result is a key, which the caller still has to look up.
std::optional<std::string> cloudWhy(const RemoteFacts* printer, const CloudFailure* error,
                                    std::int64_t nowMs) {
    if (!printer)
        return std::nullopt;
    if (printer->refused())
        return "hero.cloud.removed";
    if (printer->expired(nowMs))
        return "hero.cloud.expired";
    if (!error)
        return std::nullopt;
    switch (error->kind) {
    case CloudFailure::Kind::refused:
        if (error->verdict == "Off")
            return "hero.cloud.off";
        if (error->verdict == "Expired")
            return "hero.cloud.expired";
        // Any other verdict, the empty one included, counts as removed.
        return "hero.cloud.removed";
    case CloudFailure::Kind::offline:
        return longGone(*printer, nowMs) ? "hero.cloud.gone" : "hero.cloud.offline";
    case CloudFailure::Kind::other:
        break;
    }
    return "hero.cloud.noserver";
}

// Maps a length back to one of three labels, with room around each: up to 20 minutes reads as 15
// minutes, up to 70 minutes as one hour, anything longer as one month. A length of 3600 gives the
// hour.
std::string until(std::int64_t untilSeconds, std::int64_t from) {
    if (untilSeconds == 0)
        return L10n::t("remote.dur.forever");
    std::int64_t length = untilSeconds - from;
    if (length <= 1200)
        return L10n::t("remote.dur.15m");
    if (length > 4200)
        return L10n::t("remote.dur.1month");
    return L10n::t("remote.dur.1h");
}

std::string span(std::int64_t seconds) {
    // Halves away from zero, as the platform rounds a duration.
    auto minutes = static_cast<std::int64_t>(std::round(static_cast<double>(seconds) / 60));
    // 90 seconds round to 2 minutes; 29 round to 0 and are raised to 1.
    return Counts::duration(std::max<std::int64_t>(1, minutes));
}

std::string when(std::int64_t seconds) {
    if (seconds == 0)
        return {};
    std::unique_ptr<icu::DateFormat> f(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kShort, icu::DateFormat::kShort, currentLocale()));
    return format(f.get(), seconds * 1000);
}

std::string clock(std::int64_t ms) {
    std::unique_ptr<icu::DateFormat> f(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, currentLocale()));
    return format(f.get(), ms);
}

std::string why(int cause) {
    // Without this check `t` would show the raw key for a number that has no text.
    if (cause < 1 || cause > 4)
        return {};
    return L10n::t("remote.h.why." + std::to_string(cause));
}

std::string kind(int value) {
    switch (value) {
    case 1:
        return "iPhone";
    case 2:
        return "Android";
    case 3:
        return "Windows";
    case 4:
        return "Mac";
    default:
        return L10n::t("remote.kind.other");
    }
}

std::string ms(std::optional<double> value) {
    if (!value)
        return "\u2013";
    double rounded = std::round(*value);
    // Tested before the cast, because converting NaN or infinity to an integer is undefined.
    if (!std::isfinite(rounded))
        return "\u2013";
    return std::to_string(static_cast<std::int64_t>(rounded));
}

std::string cap(std::string_view text) {
    if (text.empty())
        return {};
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    UChar32 ch = 0;
    // Moves `i` past the whole first character, which may take several bytes ("đ" takes two), so
    // the cut never splits it.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, length, ch);
    icu::UnicodeString first = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), i));
    first.toUpper(currentLocale());
    // The text is rebuilt, not changed in place, since the upper-case form can differ in length
    // ("ß" becomes "SS").
    std::string out;
    first.toUTF8String(out);
    out.append(text.substr(static_cast<std::size_t>(i)));
    return out;
}

std::string city(std::string_view code) {
    if (code.empty())
        return {};
    std::string upper(code);
    // Only ASCII letters change, so the result does not depend on a locale.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : char(c); });
    // `codes` holds three-letter codes parted by one space; an empty `vi` means that the English
    // name serves in Vietnamese too.
    struct City {
        std::string_view codes, name, vi;
    };
    static constexpr City cities[] = {
        {"SIN", "Singapore", ""},      {"HKG", "Hong Kong", "Hồng Kông"},
        {"HAN", "Hanoi", "Hà Nội"},    {"SGN", "Ho Chi Minh City", "TP. Hồ Chí Minh"},
        {"DAD", "Da Nang", "Đà Nẵng"}, {"BKK", "Bangkok", ""},
        {"KUL", "Kuala Lumpur", ""},   {"CGK", "Jakarta", ""},
        {"MNL", "Manila", ""},         {"RGN", "Yangon", ""},
        {"NRT HND", "Tokyo", ""},      {"KIX", "Osaka", ""},
        {"ICN", "Seoul", ""},          {"TPE", "Taipei", ""},
        {"CAN", "Guangzhou", ""},      {"SZX", "Shenzhen", ""},
        {"PEK PKX", "Beijing", ""},    {"SHA PVG", "Shanghai", ""},
        {"BOM", "Mumbai", ""},         {"DEL", "New Delhi", ""},
        {"MAA", "Chennai", ""},        {"BLR", "Bengaluru", ""},
        {"SYD", "Sydney", ""},         {"FRA", "Frankfurt", ""},
        {"LHR", "London", ""},         {"AMS", "Amsterdam", ""},
        {"CDG", "Paris", ""},          {"LAX", "Los Angeles", ""},
        {"SJC", "San Jose", ""},       {"SEA", "Seattle", ""},
        {"ORD", "Chicago", ""},        {"IAD", "Washington", ""},
    };
    if (upper.size() == 3) {
        for (const auto& c : cities) {
            // A step of 4 is three letters and the space: "NRT HND" is tried at 0 and at 4.
            for (std::size_t at = 0; at < c.codes.size(); at += 4) {
                if (c.codes.substr(at, 3) == upper) {
                    bool vi = L10n::shared().code() == "vi" && !c.vi.empty();
                    return std::string(vi ? c.vi : c.name);
                }
            }
        }
    }
    return upper;
}

} // namespace RemoteText
} // namespace vantrel
