/*
 * Finds the app's own folder, makes it private, and lets one copy of the app hold it. The path
 * comes from the environment or the user's home, and nothing is created until makePrivate runs.
 * FolderLock goes through makePrivate first, then opens the folder and locks that descriptor,
 * which it keeps until its destructor closes it.
 */
#include "Driver/AppFolders.h"

#include "Base/PrivateFolders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

std::filesystem::path AppFolders::userHome() {
    return vantrel::userHome();
}

std::filesystem::path AppFolders::home() {
    // A relative XDG_DATA_HOME is invalid and is ignored.
    std::filesystem::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        data = xdg;
    } else if (const auto user = userHome(); !user.empty()) {
        data = user / ".local" / "share";
    } else {
        return {};
    }
    return data / "KEL" / "VANTREL";
}

bool AppFolders::makePrivate(const std::filesystem::path& folder) {
    if (folder.empty() || makePrivateFolders(folder))
        return false;
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link fails the folder test even when it leads
    // to a folder of this user.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return false;
    // The mask takes in the setuid, setgid and sticky bits too: 0755 and 01700 are both set to
    // 0700, while an exact 0700 skips the chmod.
    if ((info.st_mode & 07777) != 0700 && chmod(folder.c_str(), 0700) != 0)
        return false;
    return true;
}

FolderLock::FolderLock(const std::filesystem::path& folder) {
    if (!AppFolders::makePrivate(folder))
        throw FolderNotOursError(folder.empty()
                                     ? std::string("no folder for the app's data: neither XDG_DATA_HOME "
                                                   "nor HOME is set, and the user has no home folder")
                                     : folder.string() + " is not a folder of this user's alone");
    // The folder checked above, never one a link put in its place since.
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0)
        throw FolderNotOursError(folder.string() + " cannot be opened: " + std::strerror(errno));
    int locked = 0;
    // LOCK_NB makes a held lock fail at once instead of waiting; only a call interrupted by a
    // signal is tried again.
    while ((locked = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked == 0)
        return;
    // close may change errno, so the lock's error is kept first.
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK)
        throw FolderInUseError(folder.string() + " is in use by another running copy of the app");
}

FolderLock::~FolderLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace vantrel
