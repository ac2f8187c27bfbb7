/*
 * Reads an HTTP/1.x answer from the bytes received so far, keeping no state between calls: each
 * call starts again at the first byte. Nothing comes back both for an answer still incomplete and
 * for one that cannot be read. The head is split into lines, the status and two headers are taken
 * from it, and these decide where the body ends: by chunks, by length, or where the bytes end once
 * `final` says that no more will come.
 */
#include "Remote/HttpAnswer.h"

#include "Base/Ascii.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

namespace {

// Holding numbers here keeps v * 16 + 15 and the later sums of offsets far from overflowing 64
// bits, however many digits arrive.
constexpr std::uint64_t huge = std::uint64_t(1) << 40; // far beyond any answer a relay sends

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A non-negative decimal number, held at `huge`; nothing for anything else.
std::optional<std::uint64_t> decimal(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = std::min(huge, v * 10 + std::uint64_t(c - '0'));
    }
    return v;
}

std::optional<std::uint64_t> hexadecimal(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0)
            return std::nullopt;
        v = std::min(huge, v * 16 + std::uint64_t(d));
    }
    return v;
}

// The pieces are views into `head` and must not outlive its bytes. There is at least one, even for
// an empty head, so lines[0] exists.
std::vector<std::string_view> splitLines(std::string_view head) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = head.find("\r\n", start);
        lines.push_back(
            head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 2;
    }
    return lines;
}

const std::uint8_t crlf[] = {'\r', '\n'};
const std::uint8_t crlfcrlf[] = {'\r', '\n', '\r', '\n'};

} // namespace

// The position found counts from the start of `bytes`, not from `from`. Testing `from` first keeps
// the subtraction from wrapping.
std::optional<std::size_t> HttpAnswer::find(ByteView bytes, ByteView pattern, std::size_t from) {
    if (from > bytes.size() || pattern.size() > bytes.size() - from)
        return std::nullopt;
    auto it = std::search(bytes.begin() + std::ptrdiff_t(from), bytes.end(), pattern.begin(), pattern.end());
    if (it == bytes.end())
        return std::nullopt;
    return std::size_t(it - bytes.begin());
}

std::optional<HttpAnswer> HttpAnswer::parse(ByteView received, bool final) {
    auto headEnd = find(received, crlfcrlf, 0);
    if (!headEnd)
        return std::nullopt;
    // ISO 8859-1: one byte, one character; the comparisons below are on ASCII only.
    std::string_view head(reinterpret_cast<const char*>(received.data()), *headEnd);
    auto lines = splitLines(head);

    std::vector<std::string_view> parts;
    // "HTTP/1.1 404 Not Found" gives "HTTP/1.1", "404" and "Not Found": the third part takes all
    // that is left, spaces included. Repeated spaces give empty parts, which are dropped, and the
    // reason may be absent.
    for (std::string_view rest = lines[0]; !rest.empty() && parts.size() < 3;) {
        std::size_t space = rest.find(' ');
        std::string_view part = parts.size() == 2 ? rest : rest.substr(0, space);
        if (!part.empty())
            parts.push_back(part);
        if (space == std::string_view::npos || parts.size() == 3)
            break;
        rest = rest.substr(space + 1);
    }
    if (parts.size() < 2 || !parts[0].starts_with("HTTP/1."))
        return std::nullopt;
    auto status = decimal(parts[1]);
    // The limit keeps the status within a 32-bit int for the cast below.
    if (!status || *status > 999999999)
        return std::nullopt;

    std::optional<std::uint64_t> length;
    bool chunked = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string name = asciiLower(trim(lines[i].substr(0, colon)));
        std::string_view value = trim(lines[i].substr(colon + 1));
        if (name == "content-length")
            length = decimal(value);
        else if (name == "transfer-encoding" && asciiLower(value).find("chunked") != std::string::npos)
            chunked = true;
    }

    HttpAnswer answer;
    answer.status = static_cast<int>(*status);
    ByteView rest = received.subspan(*headEnd + 4);
    // Chunks are looked at first, so a Content-Length beside them has no effect.
    if (chunked) {
        std::size_t lineStart = 0;
        auto lineEnd = find(rest, crlf, 0);
        while (true) {
            if (!lineEnd)
                return std::nullopt;
            std::string_view line(reinterpret_cast<const char*>(rest.data()) + lineStart,
                                  *lineEnd - lineStart);
            // Whatever follows a semicolon on the size line is dropped; without one, the whole
            // line is the size.
            auto size = hexadecimal(trim(line.substr(0, line.find(';'))));
            // With an unreadable size, the final call settles for the chunks gathered so far; an
            // earlier call gives nothing.
            if (!size) {
                if (final)
                    return answer;
                return std::nullopt;
            }
            if (*size == 0)
                return answer;
            std::size_t dataStart = *lineEnd + 2;
            // In "5\r\nhello\r\n0\r\n" the first line ends at 1, so the data starts at 3 and the
            // next size line at 3 + 5 + 2 = 10. A chunk is taken only once the two bytes after its
            // data are there too.
            std::uint64_t nextStart = dataStart + *size + 2;
            if (rest.size() < nextStart)
                return std::nullopt;
            answer.body.insert(answer.body.end(), rest.begin() + std::ptrdiff_t(dataStart),
                               rest.begin() + std::ptrdiff_t(dataStart + *size));
            lineStart = std::size_t(nextStart);
            lineEnd = find(rest, crlf, lineStart);
        }
    }
    if (length) {
        if (rest.size() < *length)
            return std::nullopt;
        answer.body.assign(rest.begin(), rest.begin() + std::ptrdiff_t(*length));
        return answer;
    }
    // With neither header, only the end of the bytes marks the end of the body.
    if (!final)
        return std::nullopt;
    answer.body.assign(rest.begin(), rest.end());
    return answer;
}

} // namespace vantrel
