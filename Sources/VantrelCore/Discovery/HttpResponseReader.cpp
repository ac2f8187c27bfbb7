/*
 * Reads an HTTP answer through one buffer that head and body share, so body bytes that arrive
 * together with the head are kept for `readBody`. The bytes from `off_` up to `n_` are read but
 * not yet used; `readLine` and the body copies consume them, and `fill` adds more behind them.
 * `readStatusAndHeaders` must come first, since `readBody` goes on where it stopped and picks the
 * body's form from the head it returned.
 */
#include "Discovery/HttpResponseReader.h"

#include "Base/Ascii.h"
#include "Base/Error.h"
#include "Base/Utf8.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vantrel {

namespace {

// Hexadecimal digits only (no sign); none when empty or when it does not fit.
std::optional<std::size_t> parseHex(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        const int d = hexDigitValue(c);
        // Checked before the shift, which would otherwise push the top bits out. "1A" gives 1,
        // then 1 * 16 + 10 = 26.
        if (d < 0 || value > (std::numeric_limits<std::size_t>::max() >> 4))
            return std::nullopt;
        value = (value << 4) | static_cast<std::size_t>(d);
    }
    return value;
}

} // namespace

HttpResponseReader::HttpResponseReader(VtlStream& stream, std::size_t maxBody, std::size_t maxHead)
    : s_(stream), maxBody_(maxBody), headLeft_(maxHead), buf_(bufferSize, 0) {}

bool HttpResponseReader::fill() {
    if (off_ > 0 && off_ == n_)
        off_ = n_ = 0;
    // `readLine` moves an unfinished line to the front before it calls this, so a full buffer here
    // means 8192 bytes without a line feed. The body readers empty the buffer first and never get
    // here with a full one.
    if (n_ == bufferSize)
        throw TransportError("HTTP header line too long");
    const std::size_t got = s_.read(buf_.data() + n_, bufferSize - n_);
    if (got == 0)
        return false;
    n_ += std::min(got, bufferSize - n_);
    return true;
}

std::optional<std::string> HttpResponseReader::readLine() {
    for (;;) {
        const auto* begin = buf_.data() + off_;
        const auto* end = buf_.data() + n_;
        if (const auto* lf = std::find(begin, end, std::uint8_t{'\n'}); lf != end) {
            std::size_t length = static_cast<std::size_t>(lf - begin);
            if (length > 0 && begin[length - 1] == '\r')
                --length;
            std::string line = repairUtf8(std::string_view(reinterpret_cast<const char*>(begin), length));
            // Counts the raw bytes, as the repaired text may differ in length: "OK\r\n" gives a
            // line of 2 but counts 4.
            lineBytes_ = static_cast<std::size_t>(lf - begin) + 1;
            off_ += lineBytes_;
            return line;
        }
        // The start of an unfinished line moves to the front, so the line can use the whole
        // buffer.
        if (off_ > 0) {
            std::memmove(buf_.data(), buf_.data() + off_, n_ - off_);
            n_ -= off_;
            off_ = 0;
        }
        if (!fill())
            return std::nullopt;
    }
}

std::optional<std::string> HttpResponseReader::readHeadLine() {
    auto line = readLine();
    if (line) {
        // Compared before subtracting, because `headLeft_` is unsigned and would wrap round.
        if (lineBytes_ > headLeft_)
            throw TransportError("HTTP header block too large");
        headLeft_ -= lineBytes_;
    }
    return line;
}

HttpHead HttpResponseReader::readStatusAndHeaders() {
    std::optional<std::string> line;
    do {
        line = readHeadLine();
        if (!line)
            throw TransportError("connection closed before HTTP status");
    } while (line->empty());

    std::optional<std::int64_t> code;
    // In "HTTP/1.1 200 OK" the code is at bytes 9 to 11 and the reason starts at byte 13.
    if (line->starts_with("HTTP/1.") && line->size() >= 12)
        code = parseHttpDecimal(std::string_view(*line).substr(9, 3));
    if (!code)
        throw TransportError("not an HTTP response: " + *line);

    HttpHead head;
    head.statusCode = static_cast<int>(*code);
    if (line->size() >= 14)
        head.reason = line->substr(13);

    for (;;) {
        auto field = readHeadLine();
        if (!field)
            throw TransportError("connection closed inside HTTP headers");
        if (field->empty())
            break;
        const std::size_t colon = field->find(':');
        // A line with no colon, or with nothing before it, is skipped and doesn't fail the answer.
        if (colon == std::string::npos || colon == 0)
            continue;
        std::string_view text(*field);
        // Only the first colon divides, so "Location: a:80" keeps "a:80" as its value.
        head.headers[asciiLower(trimHttpSpace(text.substr(0, colon)))] =
            std::string(trimHttpSpace(text.substr(colon + 1)));
    }
    return head;
}

void HttpResponseReader::checkRoom(const Bytes& body, std::size_t more) const {
    // Written as a subtraction because a sum could overflow with a huge chunk size. It can't wrap,
    // as each addition to the body is checked here first.
    if (more > maxBody_ - body.size())
        throw TransportError("HTTP body too large");
}

void HttpResponseReader::copyExactly(Bytes& body, std::size_t count) {
    checkRoom(body, count);
    while (count > 0) {
        // Bytes left in the buffer are used up before the stream is read again.
        if (off_ == n_) {
            off_ = n_ = 0;
            if (!fill())
                throw TransportError("connection closed mid-body");
        }
        const std::size_t take = std::min(count, n_ - off_);
        body.insert(body.end(), buf_.begin() + static_cast<std::ptrdiff_t>(off_),
                    buf_.begin() + static_cast<std::ptrdiff_t>(off_ + take));
        off_ += take;
        count -= take;
    }
}

Bytes HttpResponseReader::readBody(const HttpHead& head) {
    Bytes body;
    if (head.statusCode == 100 || head.statusCode == 204)
        return body;

    if (head.chunked()) {
        for (;;) {
            auto line = readLine();
            if (!line)
                throw TransportError("connection closed inside chunked body");
            // Anything after a semicolon is ignored: "1a;x=y" is a chunk of 26 bytes.
            const std::string sizeText = line->substr(0, line->find(';'));
            auto size = parseHex(trimHttpSpace(sizeText));
            if (!size)
                throw TransportError("bad chunk size: " + sizeText);
            if (*size == 0) {
                // Trailer lines are read and dropped up to an empty line or the end of the stream.
                for (auto trailer = readHeadLine(); trailer && !trailer->empty(); trailer = readHeadLine()) {
                }
                return body;
            }
            copyExactly(body, *size);
            (void)readLine(); // the line end after the chunk's data
        }
    }

    // An unreadable length gives none, and the body then runs to the end of the stream; zero or
    // less gives an empty body.
    if (auto length = head.contentLength()) {
        if (*length > 0) {
            // Compared in 64 bits before the cast, since `size_t` may be narrower.
            if (static_cast<std::uint64_t>(*length) > maxBody_)
                throw TransportError("HTTP body too large");
            copyExactly(body, static_cast<std::size_t>(*length));
        }
        return body;
    }

    for (;;) {
        // The first pass takes what came in with the head, and later ones take what `fill` has
        // just read.
        checkRoom(body, n_ - off_);
        body.insert(body.end(), buf_.begin() + static_cast<std::ptrdiff_t>(off_),
                    buf_.begin() + static_cast<std::ptrdiff_t>(n_));
        off_ = n_ = 0;
        if (!fill())
            return body;
    }
}

} // namespace vantrel
