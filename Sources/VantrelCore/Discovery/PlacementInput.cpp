/*
 * Reads the typed placement fields into numbers and formats a set of them for the log. Each text
 * goes through `decimal` or `whole`, which trim it, parse it and check its range in one step, and
 * `parse` builds a result only when all six succeed. No error says which field failed.
 */
#include "Discovery/PlacementInput.h"

#include "Base/FormatDouble.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>

namespace vantrel {

namespace {

std::string_view trim(std::string_view t) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!t.empty() && space(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && space(t.back()))
        t.remove_suffix(1);
    return t;
}

// Optional sign, digits with an optional fraction, optional exponent; the whole text.
std::optional<double> decimal(std::string text, double low, double high) {
    // Works on its own copy of the text. "1,5" becomes "1.5"; "1,234.5" becomes "1.234.5", which
    // is refused below because parsing stops at the second point.
    std::replace(text.begin(), text.end(), ',', '.');
    std::string_view t = trim(text);
    if (t.empty())
        return std::nullopt;
    // from_chars does not accept a leading plus, so it is taken off here; remembering it lets the
    // next test refuse "+-5".
    const bool plus = t.front() == '+';
    if (plus)
        t.remove_prefix(1);
    // Also keeps out "inf" and "nan", which from_chars would read as numbers. "-inf" passes this
    // test and is stopped by isfinite.
    if (t.empty() || !(std::isdigit(static_cast<unsigned char>(t.front())) || t.front() == '.' ||
                       (!plus && t.front() == '-')))
        return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
    // Requiring `end` to be the end of the text refuses trailing characters such as "3mm". Both
    // limits are themselves allowed.
    if (error != std::errc() || end != t.data() + t.size() || !std::isfinite(value) || value < low ||
        value > high)
        return std::nullopt;
    return value;
}

std::optional<int> whole(const std::string& text, int low, int high) {
    std::string_view t = trim(text);
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    if (t.empty())
        return std::nullopt;
    // Parsed wider than the result, so the range test comes before the narrowing; a number too
    // long even for this type comes back as an error.
    long long value = 0;
    auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (error != std::errc() || end != t.data() + t.size() || value < low || value > high)
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

std::optional<PlacementInput> PlacementInput::parse(const std::vector<std::string>& texts) {
    if (texts.size() != 6)
        return std::nullopt;
    // The vertical shift comes first, in the texts as in the struct; swapping the two would still
    // parse, since both have the same range.
    const auto shiftY = decimal(texts[0], -30, 30);
    const auto shiftX = decimal(texts[1], -30, 30);
    const auto white = whole(texts[2], 128, 255);
    const auto left = decimal(texts[3], -30, 30);
    const auto top = decimal(texts[4], -30, 30);
    const auto margin = decimal(texts[5], 0, 30);
    if (!shiftY || !shiftX || !white || !left || !top || !margin)
        return std::nullopt;
    return PlacementInput{*shiftY, *shiftX, *white, *left, *top, *margin};
}

// The order here differs from the field order: `left` and `top` come before `white`, and the
// margin follows the full-bleed flag after a slash.
std::string PlacementInput::logLine(int darkness, bool fullBleed) const {
    return "settings: shiftY=" + formatDouble(shiftY) + " shiftX=" + formatDouble(shiftX) +
           " left=" + formatDouble(left) + " top=" + formatDouble(top) + " white=" + std::to_string(white) +
           " darkness=" + std::to_string(darkness) + " fullbleed=" + (fullBleed ? "true" : "false") + "/" +
           formatDouble(fullBleedMargin) + "mm";
}

} // namespace vantrel
