/*
 * Streams a download to disk while hashing and counting it, and leaves a file behind only if it
 * matches the manifest. The constructor opens the file, add takes the full chunks and finish takes
 * the remainder, both going through write so that file, hash and count stay in step. Failures on
 * that path go through discard, after which the object takes no more data. The done_ flag tells
 * the destructor whether the file is still its to delete.
 */
#include "Updates/AppPackageFile.h"

#include "Base/Error.h"
#include "Runtime/Clock.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace vantrel {

namespace {

std::string systemError(const std::string& what, int error) {
    return what + ": " + std::generic_category().message(error);
}

} // namespace

AppPackageFile::AppPackageFile(std::filesystem::path path, const AppManifest& manifest,
                               std::function<void(int)> percent, std::int64_t floor)
    : path_(std::move(path)), size_(manifest.size), sha256_(manifest.sha256), percent_(std::move(percent)),
      floor_(floor), windowStart_(Clock::current()->monotonicMs()) {
    ::unlink(path_.c_str()); // whatever was there, never followed
    // O_EXCL makes the open fail if another entry appears at the path after the unlink, so the
    // file written is always a new one.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0)
        throw TransportError(systemError("cannot write " + path_.string(), errno));
}

AppPackageFile::~AppPackageFile() {
    if (!done_)
        discard();
}

// Works with the descriptor open or already given up by finish. Setting done_ keeps the destructor
// from unlinking the path again, when it might already hold another file.
void AppPackageFile::discard() noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
    done_ = true;
}

void AppPackageFile::write(ByteView data) {
    const std::uint8_t* at = data.data();
    std::size_t left = data.size();
    // The system may take fewer bytes than offered, so the loop goes on from where the last call
    // stopped.
    while (left > 0) {
        const ssize_t n = ::write(fd_, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno and is reported as a full disk. The error is
            // saved before discard, whose own system calls can overwrite it.
            const int error = n < 0 ? errno : ENOSPC;
            discard();
            throw TransportError(systemError("cannot write " + path_.string(), error));
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    hash_.update(data);
    bytes_ += static_cast<std::int64_t>(data.size());
}

void AppPackageFile::add(ByteView chunk) {
    write(chunk);
    if (bytes_ > size_) {
        discard();
        throw TransportError("download larger than the manifest's " + std::to_string(size_) + " bytes");
    }
    // The product is 64-bit because a 400 MiB package times 100 exceeds 32 bits. With 262,144 of
    // 1,048,576 bytes in, it reports 25.
    if (percent_)
        percent_(static_cast<int>(bytes_ * 100 / size_));
    const std::int64_t now = Clock::current()->monotonicMs();
    const std::int64_t elapsed = now - windowStart_;
    // Time is looked at only when a chunk arrives, so a window can run past windowMs and the rate
    // is divided by the real elapsed time. At the default floor, 1,966,080 bytes in 60,000 ms give
    // exactly 32,768 per second, which still passes.
    if (elapsed >= windowMs) {
        const double rate =
            static_cast<double>(bytes_ - windowBytes_) * 1000.0 / static_cast<double>(elapsed);
        if (rate < static_cast<double>(floor_)) {
            discard();
            throw TransportError("download too slow (" +
                                 std::to_string(static_cast<std::int64_t>(rate / 1024)) + " KB/s)");
        }
        windowStart_ = now;
        windowBytes_ = bytes_;
    }
}

void AppPackageFile::finish(ByteView rest) {
    write(rest);
    const int fd = fd_;
    // Given up before the close so that discard cannot close the same number twice; by then it
    // could belong to another file.
    fd_ = -1;
    // The descriptor is closed whatever the sync says.
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (synced != 0 || closed != 0) {
        const int error = synced != 0 ? synced : closed;
        discard();
        throw TransportError(systemError("cannot write " + path_.string(), error));
    }
    const std::string digest = toHex(hash_.finalize());
    if (bytes_ != size_ || digest != sha256_) {
        discard();
        throw TransportError("the download does not match the manifest (size " + std::to_string(bytes_) +
                             ", sha256 " + digest.substr(0, 12) + "\u2026)");
    }
    done_ = true;
}

bool AppPackageFile::matches(const std::filesystem::path& path, const AppManifest& manifest) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    SHA256::Hasher hash;
    Bytes buffer(chunkBytes);
    std::int64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        total += n;
        // Stops as soon as the file proves too long, without reading the rest of it.
        if (total > manifest.size) {
            ::close(fd);
            return false;
        }
        hash.update(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return total == manifest.size && toHex(hash.finalize()) == manifest.sha256;
}

} // namespace vantrel
