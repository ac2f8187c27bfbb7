/*
 * Trims and reads header text, and answers from the stored fields how long a body is and whether
 * it is chunked. `contentLength` passes its field through `trimHttpSpace` and then
 * `parseHttpDecimal`, which takes no white space itself.
 */
#include "Discovery/HttpHead.h"

#include "Base/Ascii.h"

#include <array>
#include <charconv>

namespace vantrel {

namespace {

// The UTF-8 form of every space separator besides the ASCII space, and the tab.
constexpr std::array<std::string_view, 15> wideSpaces = {
    "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F"};
constexpr std::string_view ideographicSpace = "\xE3\x80\x80";

// Gives the byte length of one space at the front, 0 for none, so that a space of several bytes is
// removed whole.
std::size_t spaceAtFront(std::string_view t) {
    if (t.empty())
        return 0;
    if (t.front() == ' ' || t.front() == '\t')
        return 1;
    for (std::string_view s : wideSpaces)
        if (t.starts_with(s))
            return s.size();
    return t.starts_with(ideographicSpace) ? ideographicSpace.size() : 0;
}

std::size_t spaceAtBack(std::string_view t) {
    if (t.empty())
        return 0;
    if (t.back() == ' ' || t.back() == '\t')
        return 1;
    for (std::string_view s : wideSpaces)
        if (t.ends_with(s))
            return s.size();
    return t.ends_with(ideographicSpace) ? ideographicSpace.size() : 0;
}

} // namespace

std::string_view trimHttpSpace(std::string_view text) {
    // Each pass removes one space: "\xC2\xA0 5" loses two bytes, then one, and stops at "5".
    while (std::size_t n = spaceAtFront(text))
        text.remove_prefix(n);
    while (std::size_t n = spaceAtBack(text))
        text.remove_suffix(n);
    return text;
}

std::optional<std::int64_t> parseHttpDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // One sign is already gone, so a second one, as in "+-5", ends here, as does a sign alone.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // Stopping early means other characters follow the digits, as in "12a", and the whole text is
    // refused.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    constexpr std::uint64_t largest = static_cast<std::uint64_t>(INT64_MAX);
    if (negative) {
        if (magnitude > largest + 1)
            return std::nullopt;
        // The negative side reaches one further: 9223372036854775808 has no positive int64 form to
        // negate, so INT64_MIN is returned directly.
        return magnitude == largest + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > largest)
        return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> HttpHead::contentLength() const {
    auto it = headers.find("content-length");
    if (it == headers.end())
        return std::nullopt;
    return parseHttpDecimal(trimHttpSpace(it->second));
}

bool HttpHead::chunked() const {
    auto it = headers.find("transfer-encoding");
    // A list such as "gzip, Chunked" counts too.
    return it != headers.end() && asciiLower(it->second).find("chunked") != std::string::npos;
}

} // namespace vantrel
