// A secure WebSocket to a relay door as a blocking message pipe for the threads of
// the remote channel: send one binary message, take the next event with a
// time-out, ask how many bytes still wait to be sent, abort.
//
// Two ways to open one (the remote link's connector chooses):
// - `connectIPv4`: IPv4 only, a TCP connect limit of its own; returns only an open
//   pipe, or nothing when it is not open within `waitMs` (a refused upgrade too) or
//   a stop is requested on `stop` meanwhile;
// - `connectAny`: any address family; returns at once, and a failed opening is its
//   first event: `closed` with WsRefusedError (the HTTP status) when the door
//   refused the upgrade, with the error otherwise.
// Both verify the door's certificate and host name (RelayTls), send
// `RemoteNet::userAgent()`, answer pings, and take messages up to 1 MiB: a larger
// one ends the pipe with that error. Text messages are ignored. A close of the
// peer becomes `closed` with its code (none for a close without a status).
//
// Threads: each pipe runs its connection on a network thread of its own, which
// ends with the pipe; `send`, `queued`, `take` and `abort` may be called from any
// thread. A door address with its ticket never reaches a log or an error text.
#pragma once

#include "Base/Bytes.h"
#include "Remote/WsEventQueue.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace vantrel {

class WsPipe {
public:
    virtual ~WsPipe() = default;

    // Queues one binary message; false, and nothing sent, once the pipe has closed.
    // True means handed over, not delivered.
    virtual bool send(Bytes bytes) = 0;
    // Bytes handed over whose sending has not completed.
    virtual std::int64_t queued() const = 0;
    virtual std::optional<WsEvent> take(std::int64_t timeoutMs) = 0;
    // Ends the connection at once; the queue gets `closed` (no code, "closed here")
    // unless it has closed before.
    virtual void abort() = 0;

    static constexpr std::size_t maxMessage = 1 << 20;

    static std::shared_ptr<WsPipe> connectIPv4(const std::string& url, std::int64_t waitMs, int ipv4ConnectS,
                                               const std::stop_token& stop = {});
    // Throws TransportError "bad door URL" when the text is no wss URL.
    static std::shared_ptr<WsPipe> connectAny(const std::string& url);
};

} // namespace vantrel
