// The app's per-user folders: everything of the app lives under
// $XDG_DATA_HOME/KEL/VANTREL (~/.local/share/KEL/VANTREL), folders 0700 and
// files 0600.
#pragma once

#include <filesystem>

namespace vantrel {

class AppFolders {
public:
    // The app's own folder (not created here).
    static std::filesystem::path home();
    // Documents just received from the CUPS backend.
    static std::filesystem::path incoming() { return home() / "incoming"; }
    // One folder per job with its documents.
    static std::filesystem::path jobs() { return home() / "jobs"; }

    // Creates the folder and its missing parents with mode 0700, and narrows the
    // folder itself to 0700 when it already exists. False when it is no folder
    // of ours afterwards.
    static bool makePrivate(const std::filesystem::path& folder);
};

} // namespace vantrel
