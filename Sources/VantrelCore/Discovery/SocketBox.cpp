/*
 * Passes a probe's socket to whoever cancels it, with the flag and the pointer changed under one
 * lock.
 */
#include "Discovery/SocketBox.h"

#include "Runtime/CancellationError.h"

namespace vantrel {

void SocketBox::set(std::shared_ptr<TcpSocket> socket) {
    std::lock_guard guard(lock_);
    if (canceled_) {
        if (socket)
            socket->close();
        throw CancellationError();
    }
    sock_ = std::move(socket);
}

void SocketBox::cancel() {
    std::shared_ptr<TcpSocket> socket;
    {
        std::lock_guard guard(lock_);
        canceled_ = true;
        // Copied so that the close runs outside the lock while this reference keeps the socket
        // alive.
        socket = sock_;
    }
    if (socket)
        socket->close();
}

bool SocketBox::canceled() const {
    std::lock_guard guard(lock_);
    return canceled_;
}

} // namespace vantrel
