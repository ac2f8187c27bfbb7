// A write() that stands in front of the C library's for the whole test program and, while a
// `test::WriteFaults` lives, plays a troubled disk for the files under one folder:
//   shortWrites  every write takes at most `bytes` bytes (7 unless told);
//   interrupted  every other write fails with EINTR before it takes anything;
//   full         the files take `bytes` bytes in all (a write that reaches the limit is cut
//                short there), then every write fails with ENOSPC.
// Writes to anything else (pipes, sockets, the terminal, files in other folders) pass
// untouched, so other threads and the test's own output are left alone. It may be included in
// several files of one program: its write is a weak definition the linker takes once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::test {

class WriteFaults {
public:
    enum class Kind { shortWrites, interrupted, full };

    WriteFaults(std::filesystem::path folder, Kind kind, std::size_t bytes = 7)
        : folder_(std::filesystem::weakly_canonical(folder).string() + "/"), kind_(kind), bytes_(bytes) {
        active().store(this);
    }
    ~WriteFaults() { active().store(nullptr); }
    WriteFaults(const WriteFaults&) = delete;
    WriteFaults& operator=(const WriteFaults&) = delete;

    // How many writes were cut short, interrupted or refused.
    std::size_t faults() const {
        std::lock_guard hold(lock_);
        return faults_;
    }

    // What the real write may do with `size` bytes on `fd`: write up to the returned count, or,
    // when it is -1, fail with `error` without writing.
    static ssize_t plan(int fd, std::size_t size, int& error) {
        WriteFaults* faults = active().load();
        return faults && faults->covers(fd) ? faults->take(size, error) : static_cast<ssize_t>(size);
    }

private:
    static std::atomic<WriteFaults*>& active() {
        static std::atomic<WriteFaults*> current{nullptr};
        return current;
    }

    bool covers(int fd) const {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        char path[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
        return n > 0 && std::string(path, static_cast<std::size_t>(n)).starts_with(folder_);
    }

    ssize_t take(std::size_t size, int& error) {
        std::lock_guard hold(lock_);
        switch (kind_) {
        case Kind::shortWrites:
            if (size > bytes_)
                ++faults_;
            return static_cast<ssize_t>(std::min(size, bytes_));
        case Kind::interrupted:
            if (++calls_ % 2 == 1) {
                ++faults_;
                error = EINTR;
                return -1;
            }
            return static_cast<ssize_t>(size);
        case Kind::full:
            if (size > 0 && written_ >= bytes_) {
                ++faults_;
                error = ENOSPC;
                return -1;
            }
            size = std::min(size, bytes_ - written_);
            written_ += size;
            return static_cast<ssize_t>(size);
        }
        return static_cast<ssize_t>(size);
    }

    const std::string folder_;
    const Kind kind_;
    const std::size_t bytes_;
    mutable std::mutex lock_;
    std::size_t calls_ = 0;
    std::size_t written_ = 0;
    std::size_t faults_ = 0;
};

} // namespace vantrel::test

extern "C" __attribute__((weak)) ssize_t write(int fd, const void* data, size_t size) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static const auto real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
    int error = 0;
    const ssize_t allowed = vantrel::test::WriteFaults::plan(fd, size, error);
    if (allowed < 0) {
        errno = error;
        return -1;
    }
    return real(fd, data, static_cast<size_t>(allowed));
}
