// What the self-update does with a downloaded release package (a .deb) before and while it is
// installed: read its control fields and unpack it with dpkg-deb, find the app inside, make sure
// every ELF program it carries runs on this processor, and hand it to the root-side installer
// through pkexec.
//
// All of it blocks while a child process runs; callers run it off the main actor. A cancel of the
// calling task stops the child and ends the call with CancellationError.
#pragma once

#include "Base/Error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::AppPackage {

// Where the app lies inside a package's files, and once installed.
inline constexpr const char* appInside = "opt/kel-vantrel/bin/kel-vantrel";
inline constexpr const char* packageName = "kel-vantrel";

struct Unpacked {
    std::string package;        // the control field Package
    std::string version;        // Version: the version of the app inside
    std::string architecture;   // Architecture
    std::filesystem::path app;  // the app inside the unpacked files
    std::filesystem::path root; // the unpacked files ("unpacked" beside the package)
};

// The value of `field` in dpkg-deb -f's "Name: value" lines (the first line that begins with
// "<field>:"), without surrounding blanks; empty when there is none.
std::string controlField(const std::string& output, const std::string& field);

// Reads the control fields (`dpkgDeb` -f) and unpacks the files (-x) into "unpacked" beside the
// package (removed first). TransportError "dpkg-deb could not unpack the update (<status>)" when
// either run fails, "the update holds no /opt/kel-vantrel/bin/kel-vantrel" when the app is not a
// regular file inside.
Unpacked unpack(const std::filesystem::path& package, const std::string& dpkgDeb = "/usr/bin/dpkg-deb");

// The first ELF file under `root` (links not followed) that does not run on this machine,
// relative to `root`; nothing when every one does.
std::optional<std::string> foreignProgram(const std::filesystem::path& root);

// Runs the installer (`command` followed by the three paths, one argument each) and logs
// "self-update: installer -> <status> <output>". The exit status; -1 when it could not start.
int install(const std::vector<std::string>& command, const std::filesystem::path& package,
            const std::filesystem::path& manifest, const std::filesystem::path& signature);

} // namespace vantrel::AppPackage
