#include "Base/PrivateFolders.h"

#include <cerrno>
#include <sys/stat.h>

namespace vantrel {

std::error_code makePrivateFolders(const std::filesystem::path& folder, std::filesystem::path* failedAt) {
    std::filesystem::path path;
    for (const auto& part : folder.lexically_normal()) {
        path /= part;
        if (part.empty() || path == path.root_path())
            continue;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            std::error_code error(errno, std::generic_category());
            if (failedAt)
                *failedAt = path;
            return error;
        }
    }
    return {};
}

} // namespace vantrel
