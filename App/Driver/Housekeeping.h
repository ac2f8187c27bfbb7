// Clears the jobs folder of documents no job in the history needs any more: the files of
// records the store prunes, and every entry of the folder that no kept record names (an
// emptied job folder goes too). The history file beside the folder is never touched.
//
// Only files inside the app's own folders are ever deleted: a record naming a path
// elsewhere is left alone, with a warning. While the job store is not intact (its file
// could not be read) no record can be trusted to name every kept file, so the sweep of the
// folder is skipped, and the log says so. Runs on the main actor; every failed listing or
// removal is skipped.
#pragma once

#include "Jobs/JobStore.h"

#include <filesystem>
#include <vector>

namespace vantrel {

namespace Housekeeping {

// `ownFolders`: the folders whose files may be deleted (the jobs folder at least).
void run(JobStore& store, const std::filesystem::path& jobDir,
         const std::vector<std::filesystem::path>& ownFolders);

// At start-up, before the spool server accepts: removes every file of the incoming folder
// that no job names, documents of hand-overs that a crash broke off (the printing system
// still holds them, as they were never answered OK), and logs how many went. Skipped
// while the store is not intact.
void clearIncoming(JobStore& store, const std::filesystem::path& incomingDir);

// Deletes `path` when it lies inside one of `ownFolders` (links resolved); otherwise logs a
// warning naming `jobId` and keeps it. False when it was refused.
bool removeOwnFile(const std::filesystem::path& path, const std::vector<std::filesystem::path>& ownFolders,
                   const std::string& jobId);

} // namespace Housekeeping

} // namespace vantrel
