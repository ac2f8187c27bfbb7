/*
 * Turns typed page ranges into a sorted list of page indexes, and writes such a list back as short
 * text. Parsing first rewrites long dashes as "-", then cuts the text into pieces and keeps each
 * as a 1-based inclusive span. Only after the last piece are the spans sorted, merged and shifted
 * to 0-based indexes, so one bad piece discards the whole selection. Formatting goes the other
 * way, one run of consecutive indexes at a time.
 */
#include "Raster/PageRange.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace vantrel::PageRange {

namespace {

// The UTF-8 bytes of the white space that may surround a piece besides ASCII's.
constexpr std::string_view unicodeSpaces[] = {
    "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000",
};

// Compares by hand, so the answer does not depend on the locale, and bytes above 0x7F, negative
// where char is signed, simply do not match.
bool asciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The length of the white space at the start of `text`, 0 when there is none.
std::size_t leadingSpace(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    if (asciiSpace(text.front())) {
        return 1;
    }
    for (std::string_view space : unicodeSpaces) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

// The same for the end of `text`. Whole UTF-8 sequences are matched, so a character that merely
// shares its last byte with a space is left intact.
std::size_t trailingSpace(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    if (asciiSpace(text.back())) {
        return 1;
    }
    for (std::string_view space : unicodeSpaces) {
        if (text.ends_with(space)) {
            return space.size();
        }
    }
    return 0;
}

// A decimal number of ASCII digits with an optional leading "+"; nothing on any other
// text or on overflow.
std::optional<std::int64_t> number(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        // Tested before multiplying, because signed overflow is undefined. The largest value ends
        // in 5807, so 922337203685477580 may still take a 7 but not an 8.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// The dashes users type for "-".
std::string plainDashes(std::string_view text) {
    static constexpr std::string_view dashes[] = {"\u2013", "\u2014"};
    std::string out;
    // Each dash shrinks from three bytes to one, so the result never outgrows this.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool dash = false;
        for (std::string_view d : dashes) {
            if (text.substr(i).starts_with(d)) {
                out += '-';
                i += d.size();
                dash = true;
                break;
            }
        }
        if (!dash) {
            out += text[i++];
        }
    }
    return out;
}

} // namespace

std::string_view trimmed(std::string_view text) {
    // Each pass removes at least one byte and 0 ends the loop; text that is all white space comes
    // out empty.
    while (std::size_t n = leadingSpace(text)) {
        text.remove_prefix(n);
    }
    while (std::size_t n = trailingSpace(text)) {
        text.remove_suffix(n);
    }
    return text;
}

std::optional<std::vector<std::int64_t>> parse(std::string_view text, std::int64_t count) {
    if (count < 1) {
        return std::nullopt;
    }
    // `rest` and `piece` are views into this string, so it must stay alive and unchanged until the
    // loop ends.
    const std::string plain = plainDashes(text);
    std::vector<std::pair<std::int64_t, std::int64_t>> spans; // 1-based, inclusive
    std::string_view rest = plain;
    while (!rest.empty()) {
        const std::size_t cut = rest.find_first_of(",; ");
        const std::string_view piece = trimmed(rest.substr(0, cut));
        // Without a separator, cut + 1 would wrap to 0 and the loop would read the same text
        // forever, so the last piece empties `rest` instead.
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        // Neighbouring separators leave empty pieces: "1, 3" gives "1", an empty piece between the
        // comma and the space, and "3".
        if (piece.empty()) {
            continue;
        }
        std::int64_t lo = 0;
        std::int64_t hi = 0;
        const std::size_t dash = piece.find('-');
        if (dash == std::string_view::npos) {
            const auto page = number(piece);
            if (!page) {
                return std::nullopt;
            }
            lo = hi = *page;
        } else {
            const std::string_view before = trimmed(piece.substr(0, dash));
            const std::string_view after = trimmed(piece.substr(dash + 1));
            if (after.find('-') != std::string_view::npos) {
                return std::nullopt;
            }
            const auto first = before.empty() ? std::optional<std::int64_t>(1) : number(before);
            const auto last = after.empty() ? std::optional<std::int64_t>(count) : number(after);
            if (!first || !last) {
                return std::nullopt;
            }
            lo = *first;
            hi = *last;
        }
        // These three tests bound both ends. With count 10, "0", "8-11" and "5-3" each fail one of
        // them.
        if (lo < 1 || hi > count || hi < lo) {
            return std::nullopt;
        }
        spans.emplace_back(lo, hi);
    }
    if (spans.empty()) {
        return std::nullopt;
    }
    // Merged spans, so a page named twice (or a long range named often) costs nothing extra.
    std::sort(spans.begin(), spans.end());
    std::vector<std::int64_t> pages;
    std::int64_t next = 1; // the first page not yet added
    for (const auto& [lo, hi] : spans) {
        // Skips what earlier spans added: "2-5, 1-3" sorts to 1-3 and 2-5, the first adds pages 1
        // to 3, and the second starts at 4.
        for (std::int64_t page = std::max(lo, next); page <= hi; ++page) {
            pages.push_back(page - 1);
        }
        // The maximum matters for nested spans: after 1-9, the span 2-3 must not pull `next` back
        // to 4, or a following 4-5 would be added twice.
        next = std::max(next, hi + 1);
    }
    return pages;
}

std::string format(const std::vector<std::int64_t>& pages, std::int64_t maxGroups) {
    std::string out;
    std::int64_t group = 0;
    for (std::size_t i = 0; i < pages.size();) {
        std::size_t end = i + 1;
        while (end < pages.size() && pages[end] == pages[end - 1] + 1) {
            ++end;
        }
        // Reached only when another run remains, so a list of exactly `maxGroups` runs gets no
        // ellipsis. With a limit of 2, the indexes 0, 1, 4, 6 give "1-2, 5, …"; with 0 the
        // ellipsis stands alone.
        if (group == maxGroups) {
            out += out.empty() ? "\u2026" : ", \u2026";
            break;
        }
        if (group > 0) {
            out += ", ";
        }
        out += std::to_string(pages[i] + 1);
        if (end - i > 1) {
            out += '-';
            out += std::to_string(pages[end - 1] + 1);
        }
        ++group;
        i = end;
    }
    return out;
}

} // namespace vantrel::PageRange
