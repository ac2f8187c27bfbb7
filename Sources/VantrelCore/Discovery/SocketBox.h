// The box for the socket a probe is talking on, so that cancelling the probe's
// task can shut it from another thread.
//
// Whichever comes first, a socket opened by a cancelled probe is closed: a
// cancel before set() makes set() close the socket (and fail with
// CancellationError), a cancel after set() closes the stored socket. The box's
// lock may be held while the socket's own lock is taken, never the other way.
#pragma once

#include "Vtl/TcpSocket.h"

#include <memory>
#include <mutex>

namespace vantrel {

class SocketBox {
public:
    void set(std::shared_ptr<TcpSocket> socket);
    // Marks the box cancelled for good and closes the stored socket, if any.
    void cancel();
    bool canceled() const;

private:
    mutable std::mutex lock_; // guards sock_ and canceled_
    std::shared_ptr<TcpSocket> sock_;
    bool canceled_ = false;
};

} // namespace vantrel
