// kel-vantrel-update: installs a release of the app as root, run by the app through pkexec:
//
//   pkexec /usr/lib/kel-vantrel/kel-vantrel-update PACKAGE MANIFEST SIGNATURE
//
// The three files are the user's (the app downloaded and checked them), so nothing of them is
// trusted: each is opened with the rights of the user who ran pkexec (PKEXEC_UID: their uid, gid
// and groups), without following a symbolic link and without waiting on a FIFO or a device,
// and only a regular file is copied into a fresh folder of root's alone (0700) under
// /var/cache/kel-vantrel; every check runs on those copies, which nobody else can change:
//   1. the signature is the release key's over the manifest (the key of
//      /etc/kel-vantrel/config.json, which with its folder root alone may change; the
//      environment cannot name another file);
//   2. the manifest is well formed and is for this architecture;
//   3. the package has the manifest's size and SHA-256;
//   4. the package's control fields say Package kel-vantrel, this Architecture and the
//      manifest's Version;
//   5. that version is newer than the installed kel-vantrel.
// dpkg's front-end lock is held from step 5 to the end (dpkg itself runs with
// DPKG_FRONTEND_LOCKED), so no other installation can come between the version check and the
// installation; then `dpkg -i --refuse-downgrade` installs the copy, keeping a configuration file
// the administrator changed, and the installed version is read again: anything but the
// manifest's version installed is a failure, whatever dpkg answered. The folder is removed on
// every way out; the user's files stay as they were.
//
// Exit codes stay below 126, which pkexec keeps for itself (126: the person dismissed the
// dialog, 127: not authorised or no such program).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vantrel {

class UpdateInstaller {
public:
    enum class Exit : int {
        installed = 0,
        usage = 2,         // not three paths
        notRoot = 3,       // not run as root
        noKey = 4,         // no release key configured
        unreadable = 5,    // a file is missing, a symbolic link, not a regular file or too large
        badSignature = 6,  // the signature does not verify
        badManifest = 7,   // the manifest is broken or for another architecture
        notThePackage = 8, // the package is not the manifest's (size, SHA-256, control fields)
        notNewer = 9,      // the installed version is the same or newer (or unknown)
        dpkgFailed = 10,   // dpkg refused, failed, was busy or installed nothing; its output says why
        failed = 11,       // the cache folder or a copy could not be made
    };

    struct Paths {
        // The root the package is installed into: empty for the system. The test build names a
        // private root; dpkg then installs there, running the package's scripts outside it.
        std::string root;
        std::string dpkg = "/usr/bin/dpkg";
        std::string dpkgDeb = "/usr/bin/dpkg-deb";
        std::string dpkgQuery = "/usr/bin/dpkg-query";
        // This system's Debian architecture (the build's).
        std::string arch;
        // Whose rights open the three files: the pkexec caller (PKEXEC_UID); 0 when root ran it.
        uid_t caller = 0;
        // How long to wait for dpkg's lock while another installation holds it.
        std::chrono::milliseconds lockWait{120'000};
        // Tests: runs with dpkg's lock held, after the version check and before dpkg installs.
        std::function<void()> beforeInstall;
    };

    struct Result {
        Exit exit = Exit::failed;
        std::string message; // one line for the person, without the program's name
        std::string output;  // what dpkg printed (installation or refusal)
    };

    static constexpr const char* packageName = "kel-vantrel";
    static constexpr const char* cacheFolder = "/var/cache/kel-vantrel";
    static constexpr const char* configFile = "/etc/kel-vantrel/config.json";

    // The installation, from the three paths as given.
    static Result run(const Paths& paths, const std::string& package, const std::string& manifest,
                      const std::string& signature);

    // The "Name: value" lines of dpkg-deb -f (a line that begins with a blank, a continuation,
    // is not one; of a name given twice the last counts), each value without surrounding blanks.
    static std::map<std::string, std::string> controlFields(const std::string& output);

    // main(): checks the argument count, takes the caller from PKEXEC_UID, runs, reports on
    // standard error, answers the exit code.
    static int main(const Paths& paths, const std::vector<std::string>& args);
};

} // namespace vantrel
