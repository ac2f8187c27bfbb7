#include "Remote/RemoteKeys.h"

#include "Base/Bytes.h"
#include "Base/Log.h"
#include "Remote/Noise.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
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
        throw RemoteKeyError(std::string("the remote key file could not be read: ") + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw RemoteKeyError("the remote key file is not a plain file");
    // One byte more than a seed tells a longer file apart.
    std::array<std::uint8_t, seedLength + 1> buffer{};
    std::size_t got = 0;
    while (got < buffer.size()) {
        ssize_t n = ::read(in.fd, buffer.data() + got, buffer.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            sodium_memzero(buffer.data(), buffer.size());
            throw RemoteKeyError(std::string("the remote key file could not be read: ") +
                                 std::strerror(errno));
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    Found found = got == seedLength ? Found::seed : Found::wrongSize;
    if (found == Found::seed) {
        std::memcpy(seed.data(), buffer.data(), seedLength);
        if ((st.st_mode & 07777) != 0600)
            (void)::fchmod(in.fd, 0600);
    }
    sodium_memzero(buffer.data(), buffer.size());
    return found;
}

// Writes the seed beside the file under a fresh name and renames it into place.
bool writeSeed(const std::filesystem::path& file, const std::array<std::uint8_t, seedLength>& seed) {
    std::array<std::uint8_t, 8> tag{};
    Noise::secureRandom(tag.data(), tag.size());
    std::filesystem::path temp = file;
    temp += ".new-" + toHex(tag);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, seed.data(), seed.size()) == ssize_t(seed.size()) &&
              ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    Fd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0)
        (void)::fsync(dir.fd);
    return true;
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
        Noise::secureRandom(seed.data(), seed.size());
        if (found == Found::wrongSize) {
            std::filesystem::path backup = file;
            backup += ".bad";
            std::error_code ignored;
            std::filesystem::rename(file, backup, ignored);
        }
        if (!writeSeed(file, seed))
            Log::warn("remote: the key for this computer could not be saved");
        Log::info("remote: a key for this computer was made (printing from outside)");
    }
    mine_ = std::make_shared<const RemoteIdentity>(seed);
    sodium_memzero(seed.data(), seed.size());
    return mine_;
}

} // namespace vantrel
