/*
 * Opens the folder read-only just to have a descriptor to sync.
 */
#include "Base/FolderSync.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vantrel {

int syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // The outcome is taken before close, which may overwrite errno.
    const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return error;
}

} // namespace vantrel
