/*
 * Makes a folder path one component at a time with mkdir, and looks up the home folder in the
 * environment before asking the password database.
 */
#include "Base/PrivateFolders.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vantrel {

std::error_code makePrivateFolders(const std::filesystem::path& folder, std::filesystem::path* failedAt) {
    std::filesystem::path path;
    for (const auto& part : folder.lexically_normal()) {
        path /= part;
        // A trailing slash gives an empty last part, and the root needs no mkdir: "/a/b/" makes
        // just /a and /a/b.
        if (part.empty() || path == path.root_path())
            continue;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            // Taken before the copy into `failedAt`, which may allocate and change errno.
            std::error_code error(errno, std::generic_category());
            if (failedAt)
                *failedAt = path;
            return error;
        }
    }
    return {};
}

std::filesystem::path userHome() {
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

} // namespace vantrel
