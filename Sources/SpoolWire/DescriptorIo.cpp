/*
 * Makes each descriptor call through one retry loop that repeats it on EINTR. The two reading
 * calls return a single result, possibly short, while the two writing calls add an outer loop that
 * hands the remaining bytes back until none are left.
 */
#include "SpoolWire/DescriptorIo.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel {

namespace {

// Runs `call` again while a signal interrupts it.
template <class Call> ssize_t uninterrupted(Call call) {
    for (;;) {
        const ssize_t n = call();
        // errno means something only after a negative result, so it is tested second.
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

template <class Call> bool allOut(std::string_view bytes, Call call) {
    while (!bytes.empty()) {
        const ssize_t n = uninterrupted([&] { return call(bytes); });
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO; // nothing taken: count it as failed rather than loop
            return false;
        }
        // After a short write of 4 out of 10 bytes, the next call gets the last 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

ssize_t readSome(int fd, void* buffer, std::size_t size) {
    return uninterrupted([&] { return ::read(fd, buffer, size); });
}

ssize_t receiveSome(int fd, void* buffer, std::size_t size, int flags) {
    return uninterrupted([&] { return ::recv(fd, buffer, size, flags); });
}

bool writeAll(int fd, std::string_view bytes) {
    return allOut(bytes, [fd](std::string_view rest) { return ::write(fd, rest.data(), rest.size()); });
}

bool sendAll(int fd, std::string_view bytes) {
    return allOut(bytes,
                  [fd](std::string_view rest) { return ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL); });
}

} // namespace vantrel
