// Is there a printer of this kind at this address, and what is its state?
//
// probe() asks one host for GET /api/info over plain HTTP/1.1 and turns a good
// answer into a BoardInfo. Every failure of any kind, and a cancellation of the
// calling task, gives no record rather than an error, so callers may probe
// addresses freely. `host` must be a dotted IPv4 literal (no name is looked up).
//
// Time: the connection must be made within `timeoutMs`, and the whole exchange
// after it (request, head and body) must end within another `timeoutMs`; a host
// that trickles its answer byte by byte is cut off there. The status line and
// headers together are capped at `maxHead` bytes, the body at `maxBody` bytes.
//
// The answer is outside input from any host on the network, and the printer's
// identity in it (the serial) comes over plain HTTP: it names a printer for the
// user, and nothing that needs trust may rest on it. The record's address is
// always `host`, the one that answered: an "ip" the answer reports is never
// taken, so no answer can send later probes or print jobs elsewhere. A reported
// address that differs is logged (escaped) once per host and address.
#pragma once

#include "Status/BoardInfo.h"

#include <cstddef>
#include <optional>
#include <string>

namespace vantrel {

namespace BoardProbe {

inline constexpr std::size_t maxBody = 64 * 1024;
inline constexpr std::size_t maxHead = 16 * 1024;

// Runs on a thread of the blocking bridge; the calling task may be cancelled at
// any moment, which closes the socket and returns none at once.
std::optional<BoardInfo> probe(const std::string& host, int timeoutMs, int port);

// The request sent to `host` ("Host" carries no port, as the printer expects).
std::string request(const std::string& host);

} // namespace BoardProbe

} // namespace vantrel
