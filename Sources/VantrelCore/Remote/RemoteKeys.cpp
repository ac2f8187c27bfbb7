/*
 * Loads this device's seed, or makes one, and keeps the identity derived from it for the life of
 * the object. `identity` holds its lock through the file work, so two first callers cannot each
 * make a seed. `readSeed` reports a missing file or a wrong size as a result, and both lead to a
 * new seed; its other failures throw before `mine_` is set, so a later call tries the file again.
 */
#include "Remote/RemoteKeys.h"

#include "Base/AtomicFile.h"
#include "Base/Bytes.h"
#include "Base/Log.h"
#include "Base/Random.h"
#include "Remote/Noise.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vantrel {

namespace {

constexpr std::size_t seedLength = 32;

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

enum class Found { seed, missing, wrongSize };

// Reads the seed file into `seed`; throws on any failure other than "missing".
Found readSeed(const std::filesystem::path& file, std::array<std::uint8_t, seedLength>& seed) {
    Fd in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.fd < 0) {
        if (errno == ENOENT)
            return Found::missing;
        throw RemoteKeyError(std::string("the remote key file could not be read: ") +
                             std::system_category().message(errno));
    }
    struct stat st {};
    // The open descriptor is checked, not the path, so the file examined is the one that is read.
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw RemoteKeyError("the remote key file is not a plain file");
    // One byte more than a seed tells a longer file apart.
    std::array<std::uint8_t, seedLength + 1> buffer{};
    std::size_t got = 0;
    // A read may return less than was asked for, so it repeats until the buffer is full or the
    // file ends. A file of 20 bytes stops at 20, a longer one at 33, and both count as the wrong
    // size.
    while (got < buffer.size()) {
        ssize_t n = ::read(in.fd, buffer.data() + got, buffer.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            sodium_memzero(buffer.data(), buffer.size());
            throw RemoteKeyError(std::string("the remote key file could not be read: ") +
                                 std::system_category().message(errno));
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    Found found = got == seedLength ? Found::seed : Found::wrongSize;
    if (found == Found::seed) {
        std::memcpy(seed.data(), buffer.data(), seedLength);
        // A failure to narrow the mode is ignored, as the seed itself is still usable.
        if ((st.st_mode & 07777) != 0600)
            (void)::fchmod(in.fd, 0600);
    }
    sodium_memzero(buffer.data(), buffer.size());
    return found;
}

} // namespace

std::shared_ptr<const RemoteIdentity> RemoteKeys::identity() {
    std::lock_guard guard(lock_);
    if (mine_)
        return mine_;
    const std::filesystem::path file = home_ / fileName;
    std::array<std::uint8_t, seedLength> seed{};
    Found found = readSeed(file, seed);
    if (found != Found::seed) {
        Random::fill(seed.data(), seed.size());
        if (found == Found::wrongSize) {
            std::filesystem::path backup = file;
            backup += ".bad";
            std::error_code ignored;
            // The old file has to move aside before the write below puts a new one under the same
            // name.
            std::filesystem::rename(file, backup, ignored);
        }
        if (!writeFileAtomically(file, seed, 0600))
            Log::warn("remote: the key for this computer could not be saved");
        Log::info("remote: a key for this computer was made (printing from outside)");
    }
    mine_ = std::make_shared<const RemoteIdentity>(seed);
    sodium_memzero(seed.data(), seed.size());
    return mine_;
}

} // namespace vantrel
