/*
 * Gives the VTL stream a TCP connection whose waits all end by a deadline or by close().
 * Connecting, reading and writing share one pattern: poll until the descriptor is ready, make a
 * call that cannot block, and poll again for the time left. Each read or write is counted in and
 * out under the lock, and whoever comes last after the shutdown, the closer or the last call,
 * releases the descriptor. Failures are checked against the closed flag first, so a local close is
 * reported as such and not as a network error.
 */
#include "Vtl/TcpSocket.h"

#include "Base/Error.h"
#include "Runtime/Clock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel {

namespace {

// The address of a dotted IPv4 literal; none for anything else (no name look-up).
std::optional<sockaddr_in> literal(const std::string& host, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (host.find('\0') != std::string::npos || inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
        return std::nullopt;
    return addr;
}

std::optional<std::string> localIPv4(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return std::nullopt;
    char text[32];
    if (inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) == nullptr)
        return std::nullopt;
    return std::string(text);
}

// Socket waits are the system's own (poll), so they read the system's clock, not Clock::current().
std::int64_t nowMs() {
    return Clock::system()->monotonicMs();
}

// The deadline `ms` from now, or -1 for none when `ms` is 0 or less.
std::int64_t deadlineAfter(int ms) {
    return ms > 0 ? saturatingAdd(nowMs(), ms) : -1;
}

} // namespace

bool TcpSocket::await(int fd, short events, std::int64_t deadlineMs) {
    for (;;) {
        int wait = -1;
        if (deadlineMs >= 0) {
            // Worked out anew each round: with a deadline of 10000, a wait begun at 9400 gets 600
            // ms, and after a signal at 9700 the next one gets 300.
            std::int64_t left = deadlineMs - nowMs();
            if (left <= 0)
                return false;
            wait = static_cast<int>(left);
        }
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR)
            continue;  // a signal: wait again for what is left
        return r != 0; // a poll error is left to the call that follows
    }
}

TcpSocket::TcpSocket(const std::string& host, int port, int timeoutMs) {
    if (port < 0 || port > 65535)
        throw TransportError("connect to " + host + ":" + std::to_string(port) +
                             " failed (the port lies outside 0-65535)");
    std::optional<sockaddr_in> addr = literal(host, port);
    if (!addr)
        throw TransportError("not an IPv4 address: " + host);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        throw TransportError("socket() failed");

    std::string where = "connect to " + host + ":" + std::to_string(port);
    std::optional<std::string> failure;
    // Non-blocking mode makes connect() return at once with EINPROGRESS, so that the wait below
    // can follow our own time limit.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        if (errno != EINPROGRESS) {
            failure = where + " failed";
        } else {
            const std::int64_t deadline = deadlineAfter(timeoutMs);
            for (;;) {
                pollfd p{fd, POLLOUT, 0};
                int r = -1;
                if (deadline < 0) {
                    r = poll(&p, 1, -1);
                } else {
                    std::int64_t left = deadline - nowMs();
                    // With no time left the poll is skipped, and r = 0 leads to the time-out
                    // message.
                    r = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
                }
                if (r < 0 && errno == EINTR)
                    continue;
                if (r > 0 && (p.revents & POLLOUT)) {
                    // POLLOUT only says that the attempt has ended. SO_ERROR tells how: 0 means
                    // connected, anything else is the error number.
                    int error = 0;
                    socklen_t len = sizeof error;
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
                    if (error != 0)
                        failure = where + " failed (" + std::to_string(error) + ")";
                } else {
                    failure = where + " timed out";
                }
                break;
            }
        }
    }
    if (failure) {
        // The descriptor is not in fd_ yet, and a constructor that throws runs no destructor, so
        // it has to be released here.
        shutdown(fd, SHUT_RDWR);
        ::close(fd);
        throw TransportError(*failure);
    }
    // Back to blocking mode; read() and write() stay non-blocking by passing MSG_DONTWAIT on each
    // call.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    localAddress_ = localIPv4(fd);
    fd_ = fd;
}

bool TcpSocket::isAddress(std::string_view host) {
    return literal(std::string(host), 0).has_value();
}

TcpSocket::~TcpSocket() {
    close();
}

// The closed test and the count are one step under the lock: a close() either came first and this
// throws, or it finds inside_ above 0 and leaves the descriptor to leave().
int TcpSocket::enter() {
    std::lock_guard guard(lock_);
    if (closed_)
        throw TransportError("socket closed");
    ++inside_;
    return fd_;
}

void TcpSocket::leave() {
    int release = -1;
    {
        std::lock_guard guard(lock_);
        // With a reader and a writer inside when close() runs, inside_ goes 2, 1, 0 and the second
        // to leave takes the descriptor. The swap leaves -1 in fd_, so it cannot be released
        // twice.
        if (--inside_ == 0 && closed_)
            std::swap(release, fd_);
    }
    if (release >= 0)
        ::close(release);
}

bool TcpSocket::isClosed() const {
    std::lock_guard guard(lock_);
    return closed_;
}

void TcpSocket::setReadTimeout(int ms) {
    // A negative value counts as 0, no time-out. A read already waiting keeps the deadline it
    // worked out on entry.
    readTimeoutMs_ = std::max(ms, 0);
}
void TcpSocket::setWriteTimeout(int ms) {
    writeTimeoutMs_ = std::max(ms, 0);
}

std::size_t TcpSocket::read(std::uint8_t* into, std::size_t max) {
    Inside call(*this);
    const int fd = call.fd;
    std::int64_t deadline = deadlineAfter(readTimeoutMs_);
    for (;;) {
        if (!await(fd, POLLIN, deadline)) {
            if (isClosed())
                throw TransportError("socket closed");
            throw TimeoutError();
        }
        ssize_t n = recv(fd, into, max, MSG_DONTWAIT);
        if (n > 0)
            return static_cast<std::size_t>(n);
        // The shutdown in close() ends the stream too: that end is ours, not the peer's.
        if (n == 0 && isClosed())
            throw TransportError("socket closed");
        if (n == 0)
            return 0;
        // Readiness can be gone by the time recv() runs; the loop then waits again under the same
        // deadline.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        // Saved first, because the locking in isClosed() may change errno.
        int error = errno;
        if (isClosed())
            throw TransportError("socket closed");
        throw TransportError("read failed (" + std::to_string(error) + ")");
    }
}

void TcpSocket::write(ByteView bytes) {
    if (bytes.empty())
        return;
    Inside call(*this);
    const int fd = call.fd;
    const int timeoutMs = writeTimeoutMs_;
    std::int64_t deadline = deadlineAfter(timeoutMs);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (isClosed())
            throw TransportError("socket closed");
        if (!await(fd, POLLOUT, deadline)) {
            if (isClosed())
                throw TransportError("socket closed");
            throw TransportError("write failed");
        }
        // The system may take only part: if it accepts 4096 of 10000 bytes, the next round offers
        // the remaining 5904.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            deadline = deadlineAfter(timeoutMs); // the time-out is per send: a moving write goes on
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (isClosed())
            throw TransportError("socket closed");
        throw TransportError("write failed");
    }
}

void TcpSocket::close() {
    int release = -1;
    {
        std::lock_guard guard(lock_);
        if (closed_)
            return;
        closed_ = true;
        // Shut down at once so a blocked call wakes; the descriptor goes when the last call leaves.
        if (fd_ >= 0)
            shutdown(fd_, SHUT_RDWR);
        // With no call inside, nobody would reach leave(), so close() releases the descriptor
        // itself.
        if (inside_ == 0)
            std::swap(release, fd_);
    }
    if (release >= 0)
        ::close(release);
}

} // namespace vantrel
