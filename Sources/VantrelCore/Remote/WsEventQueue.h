// What a WebSocket pipe hands to its reader: binary messages in arrival order, then
// one final `closed` event that every later take returns again at once.
//
// `put` runs on the pipe's network thread; `take` blocks the reader (waits use the
// steady clock of the standard library: they are network waits, bounded by the caller).
#pragma once

#include "Base/Bytes.h"
#include "Base/Error.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace vantrel {

struct WsEvent {
    enum class Kind { message, closed };
    Kind kind = Kind::message;
    Bytes bytes;              // message: its bytes
    std::optional<int> code;  // closed: the WebSocket close code, if the peer sent one
    std::exception_ptr error; // closed: why, when it was not a close of the peer

    static WsEvent message(Bytes bytes) { return {Kind::message, std::move(bytes), std::nullopt, nullptr}; }
    static WsEvent closed(std::optional<int> code, std::exception_ptr error = nullptr) {
        return {Kind::closed, {}, code, std::move(error)};
    }
    bool isClosed() const { return kind == Kind::closed; }
    // The error's description, or the empty text.
    std::string errorText() const;
};

// The door answered the WebSocket upgrade with another HTTP status than 101.
class WsRefusedError : public Error {
public:
    explicit WsRefusedError(int status)
        : Error("the door answered HTTP " + std::to_string(status)), status_(status) {}
    int status() const noexcept { return status_; }
    const char* typeName() const noexcept override { return "WsRefusedError"; }

private:
    int status_;
};

class WsEventQueue {
public:
    // Adds one event; after the first `closed` event nothing more is accepted.
    void put(WsEvent event);
    // The oldest event, waiting up to `timeoutMs` (clamped to 0 ... one day);
    // nothing when the time ran out. A `closed` event is never removed.
    std::optional<WsEvent> take(std::int64_t timeoutMs);
    bool isClosed() const;

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<WsEvent> events_;
    bool ended_ = false;
};

} // namespace vantrel
