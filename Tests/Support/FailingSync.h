// A fsync that stands in front of the C library's for the whole test program and fails with EIO
// while `test::failSync` is set. Include it in one file of a test program only: it defines the
// program's fsync.
#pragma once

#include <atomic>
#include <cerrno>
#include <dlfcn.h>

namespace vantrel::test {

inline std::atomic<bool> failSync{false};

} // namespace vantrel::test

extern "C" int fsync(int fd) {
    if (vantrel::test::failSync.load()) {
        errno = EIO;
        return -1;
    }
    using Sync = int (*)(int);
    static const auto real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}
