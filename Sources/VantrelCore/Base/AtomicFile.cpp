/*
 * Writes the bytes to a randomly named sibling, flushes it and renames it over the target; `ok`
 * turns false at the first failing step, which skips the later ones and leads to the unlink.
 */
#include "Base/AtomicFile.h"

#include "Base/FolderSync.h"
#include "Base/Random.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

bool writeFileAtomically(const std::filesystem::path& file, ByteView bytes, mode_t mode) {
    std::array<std::uint8_t, 8> tag{};
    try {
        Random::fill(tag.data(), tag.size());
    } catch (const std::exception&) {
        return false;
    }
    std::filesystem::path temp = file;
    temp += ".new-" + toHex(tag);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // The umask may have cleared bits of the mode given to open; fchmod sets them exactly.
    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure, so the loop cannot spin.
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failure.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The file holds the new bytes now: a folder that cannot be synced does not undo that.
    (void)syncFolder(file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path());
    return true;
}

} // namespace vantrel
