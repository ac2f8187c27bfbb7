// A connected pair of local sockets: a blocking read on one end that only a shutdown ends.
#pragma once

#include "Base/Error.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel {

struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~SocketPair() {
        close(fds[0]);
        close(fds[1]);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    // Blocks until a byte comes or the socket is shut; then fails like a closed transport.
    int readOrThrow() const {
        char byte;
        if (read(fds[0], &byte, 1) != 1)
            throw TransportError("socket closed");
        return byte;
    }
    // What a cancel action does: makes the read return at once. Safe to repeat.
    void shut() const { shutdown(fds[0], SHUT_RDWR); }
};

} // namespace vantrel
