// Debian packages for the update tests, built with the real dpkg-deb (--root-owner-group), and
// private roots that dpkg installs into (dpkg --root=DIR --force-script-chrootless).
//
// A fixture is a package "kel-vantrel" whose payload holds the app at
// opt/kel-vantrel/bin/kel-vantrel: a program of this processor (a copy of /bin/true), an ELF
// header of another processor, or nothing. Version, Architecture and Package are the
// control fields each test asks for; a script, a library of another processor and a block of
// incompressible data may ride along.
#pragma once

#include "Base/Bytes.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace vantrel::test {

struct DebSpec {
    enum class Program { thisProcessor, otherProcessor, none };

    std::string package = "kel-vantrel";
    std::string version = "1.0.1";
    std::string arch; // empty: this system's Debian architecture
    Program program = Program::thisProcessor;
    bool script = false;         // opt/kel-vantrel/bin/helper.sh, a program that is no ELF file
    bool foreignLibrary = false; // opt/kel-vantrel/lib/libother.so, an ELF header of another processor
    std::size_t padding = 0;     // bytes of incompressible data in opt/kel-vantrel/lib/data.bin
};

// Builds the package in `folder` (as "<package>_<version>_<arch>-<n>.deb") and answers its path.
// Throws std::runtime_error with dpkg-deb's output when it fails.
std::filesystem::path buildDeb(const std::filesystem::path& folder, const DebSpec& spec = {});

// Bytes that are no Debian package (an archive of nothing dpkg-deb reads).
Bytes notADeb();

// The 64-byte ELF header of a program for a processor other than this one.
Bytes otherProcessorElf();

// An empty dpkg database under `root` (var/lib/dpkg) and var/cache, ready for `dpkg --root`.
void makeDpkgRoot(const std::filesystem::path& root);
// Installs a package into the private root; throws std::runtime_error with dpkg's output when
// dpkg fails.
void dpkgInstall(const std::filesystem::path& root, const std::filesystem::path& deb);
// The version of `package` that the private root's database holds; empty when none.
std::string installedVersion(const std::filesystem::path& root, const std::string& package = "kel-vantrel");

} // namespace vantrel::test
