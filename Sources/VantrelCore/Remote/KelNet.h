// The blocking HTTPS GET of the relay service (the door list and its signature,
// each door's /health) and the User-Agent of every relay request and WebSocket.
//
// `KelNet::get` first tries IPv4 only, with a TCP connect limit of `ipv4ConnectS`
// (`NwHttp::get`). When that way yields no HTTP answer at all, it asks again over
// any address family (`RemoteNet::systemGet`). Per host it remembers which way last
// reached it and logs "net: <host> over <way>" whenever that changes.
//
// TLS always verifies the certificate and the host name (RelayTls). Answers are
// read with `HttpAnswer`, capped at 1,114,112 bytes. URLs in error texts and log
// lines never carry their query string (it may hold an admission ticket).
//
// Threads: every call blocks its caller for up to about `timeoutS` per way and may
// run on any thread, several at once; a cancelled task's call ends at once with
// CancellationError.
#pragma once

#include "Base/Bytes.h"
#include "Remote/HttpAnswer.h"
#include "Remote/RelayUrl.h"

#include <optional>
#include <string>

namespace vantrel {

struct FetchResult {
    Bytes body;
    double ms = 0; // how long the request took, in milliseconds
};

namespace NwHttp {

// One IPv4 attempt: a complete answer (any status), or no way with the reason.
struct Outcome {
    std::optional<HttpAnswer> answer;
    double ms = 0; // from the connection being ready (TCP and TLS) to the complete answer
    std::string reason;
};

Outcome get(const RelayUrl& url, double timeoutS, int ipv4ConnectS);

} // namespace NwHttp

namespace KelNet {

int ipv4ConnectS(); // 4 at start
void setIpv4ConnectS(int seconds);

// The body of a 2xx answer and the request's time. Throws TransportError
// ("HTTP 404 from https://host/path", "bad URL ...", "no answer from ... in time", ...).
FetchResult get(const std::string& url, double timeoutS);

// Records that `host` was reached by `way`; logs when that differs from the last way.
void reached(const std::string& host, const std::string& way);

} // namespace KelNet

namespace RemoteNet {

// "VANTREL-macOS" until the app sets "VANTREL-macOS/<version>" (peers see this name).
std::string userAgent();
void setUserAgent(std::string agent);

Bytes get(const std::string& url, double timeoutS);

// The request over any address family, for https and http URLs; the body of a 2xx
// answer or a TransportError.
Bytes systemGet(const std::string& url, double timeoutS);

} // namespace RemoteNet

} // namespace vantrel
