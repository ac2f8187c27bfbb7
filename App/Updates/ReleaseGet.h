// The one HTTPS GET of the update machinery (release manifests and their signatures,
// firmware images, the app's manifests): TLS with the certificate and host name checked
// (RelayTls), the "User-Agent" of Agent::userAgent(), no cache, status 200 only.
//
// The body is streamed in 16 KiB chunks; the cap is checked at each full chunk and at
// the end, so a body over the cap is refused after at most 16 KiB more than the cap,
// whatever the server announces. `progress` gets the byte count after each chunk and
// once at the end (also 0 for an empty body).
//
// Errors: TransportError "bad URL ..." (only https URLs are taken), "HTTP <status> for
// <url>", "answer larger than <cap> bytes", a time-out when nothing moved for
// `idleTimeoutMs`, and the connection's own failures; HttpNotFound for a 404. URLs in
// texts lose their query. Blocks the calling thread; cancelling the calling task ends
// it at once with CancellationError and closes the socket.
#pragma once

#include "Base/Bytes.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vantrel::ReleaseGet {

inline constexpr std::size_t chunkBytes = 16384;
inline constexpr std::int64_t defaultIdleTimeoutMs = 20000;
// The cap of manifests and signatures.
inline constexpr std::int64_t manifestCap = 65536;

Bytes get(const std::string& url, std::int64_t cap, const std::function<void(std::int64_t)>& progress = {},
          std::int64_t idleTimeoutMs = defaultIdleTimeoutMs);

// The same GET without a cap, handing the body over as it comes: `chunk` gets every full chunk
// of `chunkSize` bytes (one buffer, reused), then once the rest (possibly empty) with `last`
// set. An error `chunk` throws ends the request and passes through.
using ChunkSink = std::function<void(ByteView data, bool last)>;
void stream(const std::string& url, std::size_t chunkSize, const ChunkSink& chunk,
            std::int64_t idleTimeoutMs = defaultIdleTimeoutMs);

} // namespace vantrel::ReleaseGet
