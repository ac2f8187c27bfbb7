// The app's per-user folders: everything of the app lives under
// $XDG_DATA_HOME/KEL/VANTREL (~/.local/share/KEL/VANTREL), folders 0700 and
// files 0600.
#pragma once

#include "Base/Error.h"

#include <filesystem>

namespace vantrel {

// Another running copy holds the app's folder.
VANTREL_ERROR(FolderInUseError);
// The app's folder is no folder of this user's alone (a link, another user's, or not a folder).
VANTREL_ERROR(FolderNotOursError);

class AppFolders {
public:
    // The user's home folder: HOME when it is absolute, else the user's entry in the password
    // database; empty when there is neither (nothing shared such as /tmp stands in for it).
    // (`vantrel::userHome` in Base/PrivateFolders.h, for the layers below the app.)
    static std::filesystem::path userHome();
    // The app's own folder (not created here); empty when neither XDG_DATA_HOME nor a home
    // folder is known.
    static std::filesystem::path home();
    // Documents just received from the CUPS backend.
    static std::filesystem::path incoming() { return home() / "incoming"; }
    // One folder per job with its documents.
    static std::filesystem::path jobs() { return home() / "jobs"; }

    // Creates the folder and its missing parents with mode 0700, and narrows the
    // folder itself to 0700 when it already exists. False when it is no folder
    // of ours afterwards (a symbolic link, another user's, not a folder) or is empty:
    // nothing is then to be written into it.
    static bool makePrivate(const std::filesystem::path& folder);
};

// An exclusive lock (flock) on a folder, held while the object lives, so that one copy of
// the driver at a time uses an app folder: two would delete each other's documents and
// print each other's jobs. The lock goes with the process, also when it is killed.
class FolderLock {
public:
    // Makes the folder (as AppFolders::makePrivate) and locks it. Throws FolderNotOursError,
    // having written nothing into it, when it is no folder of this user's alone, and
    // FolderInUseError when another lock holds it, in this process or another. A file system
    // without locks gives a lock that holds nothing.
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace vantrel
