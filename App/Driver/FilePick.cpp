/*
 * Names the folder for the private copies of picked files and deletes a single pick's copies from
 * it.
 */
#include "Driver/FilePick.h"

#include "Base/Log.h"
#include "Jobs/JobStore.h"

namespace vantrel {

namespace fs = std::filesystem;

fs::path FilePicker::folder(const fs::path& home) {
    return home / "picked";
}

void FilePicker::discard(const FilePick& pick, const fs::path& picked) {
    if (pick.again || !pick.dir)
        return;
    // Checked first because remove_all below takes the whole tree under the path.
    if (!JobStore::ownsFile({}, "", *pick.dir, {picked})) {
        Log::warn("print a file: " + Log::escaped(pick.dir->string()) +
                  " is not in the app's folders - not deleted");
        return;
    }
    std::error_code ignored;
    fs::remove_all(*pick.dir, ignored);
}

} // namespace vantrel
