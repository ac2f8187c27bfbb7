#include "Updates/FwFiles.h"

#include "Base/Error.h"
#include "Driver/AppFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::FwFiles {

namespace fs = std::filesystem;

namespace {

// The whole file when it is a plain file of at most `limit` bytes; nothing otherwise.
std::optional<Bytes> readSmall(const fs::path& file, std::int64_t limit) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
        ::close(fd);
        return std::nullopt;
    }
    Bytes bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return bytes;
}

// Temporary file, fsync, rename; false (and nothing left behind) on any failure.
bool writeWhole(const fs::path& file, ByteView bytes) {
    const fs::path part = file.parent_path() / (".part-" + file.filename().string());
    std::error_code ignored;
    fs::remove(part, ignored);
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(part.c_str(), file.c_str()) == 0;
    if (!ok)
        fs::remove(part, ignored);
    return ok;
}

} // namespace

fs::path cacheDir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/')
        return fs::path(xdg) / "kel-vantrel" / "fw";
    const fs::path home = AppFolders::userHome();
    return home.empty() ? fs::path() : home / ".cache" / "kel-vantrel" / "fw";
}

// The release file of a manifest, downloaded and checked; never stored.
Bytes download(const FwManifest& manifest, const std::function<void(int)>& percent, const Get& get) {
    const std::int64_t whole = std::max<std::int64_t>(manifest.size, 1);
    Bytes bytes = get(manifest.fileUrl(), manifest.size, [&](std::int64_t n) {
        if (percent)
            percent(static_cast<int>(std::clamp<std::int64_t>(n * 100 / whole, 0, 100)));
    });
    if (!manifest.matches(bytes))
        throw TransportError("size " + std::to_string(bytes.size()) + " / sha256 do not match the manifest");
    return bytes;
}

Bytes load(const FwManifest& manifest, const std::function<void(int)>& percent, const Get& get,
           const fs::path& dir) {
    // Only a folder of this user's alone (0700, not a link) is read, emptied or written; without
    // one the release is downloaded each time.
    if (!AppFolders::makePrivate(dir))
        return download(manifest, percent, get);
    const fs::path file = dir / manifest.file;
    if (std::optional<Bytes> cached = readSmall(file, FwManifest::maxSize)) {
        if (manifest.matches(*cached))
            return *cached;
    }
    std::error_code ignored;
    fs::remove(file, ignored); // a copy that no longer matches
    std::error_code listError;
    for (fs::directory_iterator it(dir, listError), end; !listError && it != end; it.increment(listError)) {
        if (it->path().filename() != manifest.file)
            fs::remove(it->path(), ignored);
    }
    Bytes bytes = download(manifest, percent, get);
    writeWhole(file, bytes);
    return bytes;
}

} // namespace vantrel::FwFiles
