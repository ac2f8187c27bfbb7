// What a driver left on disk, read back the way a test checks it.
#pragma once

#include "Jobs/JobRecord.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::test {

// The records as the driver's store file holds them: the last line of each job counts.
std::map<std::string, std::shared_ptr<JobRecord>> storedJobs(const std::filesystem::path& file);

// Every regular file below `folder`.
std::vector<std::filesystem::path> filesBelow(const std::filesystem::path& folder);

} // namespace vantrel::test
