/*
 * Deletes job documents in two ways: by the paths in pruned records, and by sweeping a folder
 * against the set of paths that the store's records still name. Both sweeps need an intact store
 * and compare paths normalised the same way on each side. Removal errors go into error codes that
 * are dropped, so one file that will not go does not stop the rest.
 */
#include "Driver/Housekeeping.h"

#include "Base/Log.h"

#include <set>

namespace vantrel {

namespace fs = std::filesystem;

namespace {

// Works on the text alone: "jobs/./a.pdf" and "jobs/b/../a.pdf" both become "jobs/a.pdf", and
// links stay unresolved. Record paths and folder entries must both pass through here, or a kept
// file could look unnamed.
fs::path standardized(const fs::path& path) {
    return path.lexically_normal();
}

} // namespace

bool Housekeeping::removeOwnFile(const fs::path& path, const std::vector<fs::path>& ownFolders,
                                 const std::string& jobId) {
    if (!JobStore::ownsFile(fs::path(), "", path, ownFolders)) {
        Log::warn("job " + Log::escaped(jobId) + ": " + Log::escaped(path.string()) +
                  " is not in the app's folders - not deleted");
        return false;
    }
    std::error_code error;
    // A file already gone, or one that fails to go, still gives true; false means refused.
    fs::remove(path, error);
    return true;
}

void Housekeeping::run(JobStore& store, const fs::path& jobDir, const std::vector<fs::path>& ownFolders) {
    for (const auto& job : store.prune()) {
        if (const auto doc = job->doc()) {
            for (const auto& file : doc->files)
                removeOwnFile(file, ownFolders, job->id());
        }
    }
    // An incomplete history would leave needed files out of the set below, and the sweep would
    // delete them.
    if (!store.intact()) {
        Log::warn("jobs: the job history could not be read - the jobs folder is not cleared");
        return;
    }
    std::set<fs::path> keep;
    for (const auto& job : store.all()) {
        if (const auto doc = job->doc()) {
            for (const auto& file : doc->files)
                keep.insert(standardized(file));
        }
    }
    std::error_code error;
    fs::directory_iterator entries(jobDir, error);
    if (error)
        return;
    for (const auto& entry : entries) {
        const fs::path path = standardized(entry.path());
        std::error_code kindError;
        // is_directory follows links, so the link test keeps a linked folder from being emptied;
        // the else branch removes just the link.
        if (entry.is_directory(kindError) && !entry.is_symlink(kindError)) {
            std::error_code listError;
            fs::directory_iterator inner(path, listError);
            if (!listError) {
                for (const auto& item : inner) {
                    // Only direct children are compared: a subfolder here goes whole unless its
                    // own path is named.
                    if (!keep.contains(standardized(item.path()))) {
                        std::error_code removeError;
                        fs::remove_all(item.path(), removeError);
                    }
                }
            }
            std::error_code emptyError;
            if (fs::is_empty(path, emptyError) || emptyError)
                fs::remove_all(path, emptyError);
        } else if (!keep.contains(path)) {
            std::error_code removeError;
            fs::remove(path, removeError);
        }
    }
}

void Housekeeping::clearIncoming(JobStore& store, const fs::path& incomingDir) {
    if (!store.intact())
        return;
    std::set<fs::path> named;
    for (const auto& job : store.all()) {
        if (const auto doc = job->doc()) {
            for (const auto& file : doc->files)
                named.insert(standardized(file));
        }
    }
    std::error_code error;
    fs::directory_iterator entries(incomingDir, error);
    if (error)
        return;
    std::size_t removed = 0;
    for (const auto& entry : entries) {
        std::error_code kindError;
        if (entry.is_symlink(kindError) || !entry.is_regular_file(kindError) ||
            named.contains(standardized(entry.path()))) {
            continue;
        }
        std::error_code removeError;
        // remove gives false for a file that had already gone, so the count holds real deletions.
        if (fs::remove(entry.path(), removeError))
            ++removed;
    }
    if (removed > 0) {
        Log::info("jobs: removed " + std::to_string(removed) +
                  " document(s) of an unfinished hand-over from the incoming folder");
    }
}

} // namespace vantrel
