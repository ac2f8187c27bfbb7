// Syncing a folder after a file was made, renamed or removed in it, so the name lasts a power cut.
#pragma once

#include <filesystem>

namespace vantrel {

// Syncs `folder`: 0 when done (or when its file system cannot sync a folder, EINVAL), else the
// errno of the open or the sync that failed.
int syncFolder(const std::filesystem::path& folder);

} // namespace vantrel
