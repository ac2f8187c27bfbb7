// A minimal reader of one HTTP/1.x answer from a blocking byte stream.
//
// Call readStatusAndHeaders() once, then readBody() once with its result. The
// reader never closes the stream; its owner does.
//
// Limits and rules, for answers from any host on the network:
// - Lines end at a line feed; one carriage return before it is dropped, so bare
//   LF lines read like CR LF lines. A line and its line end must fit in the
//   8192-byte buffer, else "HTTP header line too long". Lines are UTF-8 with
//   every ill-formed sequence replaced by U+FFFD.
// - Empty lines before the status line are skipped. The status line starts with
//   "HTTP/1." and holds at least 12 bytes; bytes 9-11 are the status code.
// - The body is chunked when "transfer-encoding" names chunked (which wins over
//   "content-length"), else "content-length" bytes long, else everything up to
//   the end of the stream. Status 100 and 204 have no body. Bytes after a
//   fixed-length body stay unread.
// - The head (the status line, the empty lines before it and every header line,
//   with their line ends) never grows past `maxHead` bytes, else "HTTP header
//   block too large"; the trailer lines after a chunked body count likewise.
// - The body never grows past `maxBody` bytes: a longer announced length, a
//   chunk that would pass it, or more bytes before the end of the stream fail
//   with "HTTP body too large" before the bytes are read.
// Every failure is a TransportError with one of the texts in the .cpp; errors of
// the stream (closed, read failure, TimeoutError) pass through unchanged.
#pragma once

#include "Base/Bytes.h"
#include "Discovery/HttpHead.h"
#include "Vtl/VtlStream.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

namespace vantrel {

class HttpResponseReader {
public:
    static constexpr std::size_t bufferSize = 8192;
    static constexpr std::size_t noLimit = std::numeric_limits<std::size_t>::max();

    explicit HttpResponseReader(VtlStream& stream, std::size_t maxBody = noLimit,
                                std::size_t maxHead = noLimit);
    HttpResponseReader(const HttpResponseReader&) = delete;
    HttpResponseReader& operator=(const HttpResponseReader&) = delete;

    HttpHead readStatusAndHeaders();
    Bytes readBody(const HttpHead& head);

private:
    // True when bytes were added, false at the end of the stream.
    bool fill();
    // The next line, or none at the end of the stream (a partial line is dropped).
    std::optional<std::string> readLine();
    // The next line of the head or the trailer, counted against `maxHead`.
    std::optional<std::string> readHeadLine();
    // Appends exactly `count` bytes to `body`; `midBody` on an early end.
    void copyExactly(Bytes& body, std::size_t count);
    void checkRoom(const Bytes& body, std::size_t more) const;

    VtlStream& s_;
    std::size_t maxBody_;
    std::size_t headLeft_;      // bytes the head and trailer lines may still take
    std::size_t lineBytes_ = 0; // the bytes of the last line read, with its line end
    Bytes buf_;
    std::size_t n_ = 0;   // valid bytes in buf_
    std::size_t off_ = 0; // bytes before off_ are consumed
};

} // namespace vantrel
