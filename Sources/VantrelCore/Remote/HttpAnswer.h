// The reader of one HTTP/1.x answer from the relay's HTTPS service, over whatever
// bytes have arrived so far. Stateless: call `parse` again as more bytes come.
//
// - Head: up to the first CR LF CR LF, read as ISO 8859-1. The status line must
//   begin with "HTTP/1." and carry a decimal status; otherwise it is no answer.
// - "Transfer-Encoding: ...chunked..." wins over "Content-Length" (the last valid
//   one counts). No content coding is undone.
// - Chunked: complete at the size-0 chunk. When the connection has ended (`final`)
//   after a size line that is not hexadecimal, the chunks before it are the body; an
//   answer cut inside a chunk, or inside a size line, is never complete. A size that
//   does not fit the bytes a relay answer may hold is no answer.
// - With a length: complete once that many body bytes are there (more are ignored).
// - Neither: complete at the end of the connection with everything after the head.
#pragma once

#include "Base/Bytes.h"

#include <cstddef>
#include <optional>

namespace vantrel {

struct HttpAnswer {
    int status = 0;
    Bytes body;

    // Nothing while the answer is incomplete or is not HTTP.
    static std::optional<HttpAnswer> parse(ByteView received, bool final);
    // The first position at or after `from` where `pattern` occurs.
    static std::optional<std::size_t> find(ByteView bytes, ByteView pattern, std::size_t from);
};

} // namespace vantrel
