// Folders of this user's own data: every folder made on the way is 0700.
#pragma once

#include <filesystem>
#include <system_error>

namespace vantrel {

// Makes `folder` and any missing parents, each new one with mode 0700 (folders that
// exist are left as they are). On failure gives the error and, when `failedAt` is
// given, the folder that could not be made; an empty error code on success.
std::error_code makePrivateFolders(const std::filesystem::path& folder,
                                   std::filesystem::path* failedAt = nullptr);

// The user's home folder: HOME when it is absolute, else the user's entry in the password
// database; empty when there is neither (nothing shared such as / or /tmp stands in for it).
std::filesystem::path userHome();

} // namespace vantrel
