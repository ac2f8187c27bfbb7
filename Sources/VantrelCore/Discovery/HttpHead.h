// The head of one HTTP/1.x answer: status line and header fields.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

struct HttpHead {
    int statusCode = 0;
    std::string reason; // may be empty
    // Names trimmed and lower-cased, values trimmed; a name sent twice keeps the later value.
    std::map<std::string, std::string> headers;

    bool operator==(const HttpHead&) const = default;

    // Not an interim (1xx) answer.
    bool isFinal() const { return statusCode >= 200; }
    // "content-length" as a decimal integer (a sign allowed); none when missing or unreadable.
    std::optional<std::int64_t> contentLength() const;
    // "transfer-encoding" names "chunked" anywhere, in any letter case.
    bool chunked() const;
};

// Horizontal white space at both ends removed: spaces, tabs and the other Unicode
// space separators (U+00A0, U+1680, U+2000...U+200A, U+202F, U+205F, U+3000).
std::string_view trimHttpSpace(std::string_view text);
// A whole text as a decimal integer with an optional sign; none on anything else or overflow.
std::optional<std::int64_t> parseHttpDecimal(std::string_view text);

} // namespace vantrel
