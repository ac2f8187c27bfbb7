/*
 * Reads a job store file and a folder tree back into plain containers.
 */
#include "Support/StoredJobs.h"

#include "Base/Json.h"
#include "Jobs/JobStore.h"

#include <fstream>

namespace vantrel::test {

namespace fs = std::filesystem;

std::map<std::string, std::shared_ptr<JobRecord>> storedJobs(const fs::path& file) {
    std::map<std::string, std::shared_ptr<JobRecord>> jobs;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // Lines that do not parse, or that give no job, are skipped and the rest still count.
        if (auto json = tryParseJson(line); json && json->is_object()) {
            if (auto job = JobStore::fromJson(*json))
                jobs[job->id()] = job;
        }
    }
    return jobs;
}

std::vector<fs::path> filesBelow(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    // With the error code a missing folder gives an empty list, and an error midway ends the walk.
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::end(it);
         it.increment(error)) {
        if (it->is_regular_file())
            files.push_back(it->path());
    }
    return files;
}

} // namespace vantrel::test
