/*
 * Builds small Debian packages from a throwaway folder tree and installs them with the real tools
 * into a root of the test's own. buildDeb() lays out control data and payload, has dpkg-deb pack
 * them and removes the tree. makeDpkgRoot() comes before dpkgInstall(), and installedVersion()
 * then asks the database the install left. A failed packing or install throws, while a failed
 * query gives an empty string.
 */
#include "Support/DebFixtures.h"

#include "Support/TestProcess.h"
#include "Updates/AppManifest.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vantrel::test {

namespace {

// A path that cannot be opened is caught by the same check, since writing to a failed stream
// leaves it failed.
void writeFile(const fs::path& path, ByteView bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("could not write " + path.string());
}

} // namespace

Bytes otherProcessorElf() {
    Bytes elf(64, 0);
    const char magic[] = {0x7f, 'E', 'L', 'F'};
    std::copy(std::begin(magic), std::end(magic), elf.begin());
    elf[4] = 2;  // 64-bit
    elf[5] = 1;  // little-endian
    elf[6] = 1;  // version
    elf[16] = 2; // ET_EXEC
#if defined(__aarch64__)
    const std::uint16_t machine = 62; // EM_X86_64
#else
    const std::uint16_t machine = 183; // EM_AARCH64
#endif
    // e_machine is stored low byte first, as the header announces: 183 becomes b7 00.
    elf[18] = static_cast<std::uint8_t>(machine & 0xff);
    elf[19] = static_cast<std::uint8_t>(machine >> 8);
    elf[20] = 1; // e_version
    return elf;
}

// The first line is the archive signature that a real .deb also starts with, so a look at the
// first eight bytes does not tell them apart.
Bytes notADeb() {
    const std::string text = "!<arch>\nnot a package at all\n";
    return Bytes(text.begin(), text.end());
}

fs::path buildDeb(const fs::path& folder, const DebSpec& spec) {
    // Shared by all calls, so the same spec built twice in one folder gives two names, ending in
    // -1 and -2 for instance.
    static std::atomic<int> counter{0};
    const std::string arch = spec.arch.empty() ? AppManifest::debianArch() : spec.arch;
    const std::string stem = spec.package + "_" + spec.version + "_" + arch + "-" + std::to_string(++counter);
    const fs::path tree = folder / (stem + ".tree");
    fs::create_directories(tree / "DEBIAN");
    std::ofstream(tree / "DEBIAN" / "control")
        << "Package: " << spec.package << "\nVersion: " << spec.version << "\nArchitecture: " << arch
        << "\nMaintainer: Tests <tests@example.org>\n"
           "Description: a test package\n";
    fs::create_directories(tree / "opt" / "kel-vantrel" / "bin");
    const fs::path program = tree / "opt" / "kel-vantrel" / "bin" / "kel-vantrel";
    switch (spec.program) {
    case DebSpec::Program::thisProcessor:
        // copy_file carries the mode over, so the program stays executable; the branch below
        // writes a new file and must set 0755 itself.
        fs::copy_file("/bin/true", program);
        break;
    case DebSpec::Program::otherProcessor:
        writeFile(program, otherProcessorElf());
        fs::permissions(program, fs::perms(0755));
        break;
    case DebSpec::Program::none:
        break;
    }
    if (spec.script)
        std::ofstream(tree / "opt" / "kel-vantrel" / "bin" / "helper.sh") << "#!/bin/sh\nexit 0\n";
    if (spec.foreignLibrary || spec.padding)
        fs::create_directories(tree / "opt" / "kel-vantrel" / "lib");
    if (spec.foreignLibrary)
        writeFile(tree / "opt" / "kel-vantrel" / "lib" / "libother.so", otherProcessorElf());
    if (spec.padding) {
        Bytes pad(spec.padding);
        // The fixed seed makes the data the same in every build. Unsigned arithmetic wraps at
        // 2^32: the first step gives 87628868, whose top byte is 5. The top byte is taken because
        // the low bits of such a generator repeat quickly; the lowest merely alternates.
        std::uint32_t x = 12345;
        for (auto& b : pad) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<std::uint8_t>(x >> 24);
        }
        writeFile(tree / "opt" / "kel-vantrel" / "lib" / "data.bin", pad);
    }
    const fs::path deb = folder / (stem + ".deb");
    const ProgramResult built = runProgram(
        {"dpkg-deb", "--build", "--root-owner-group", "-Zgzip", "-z1", tree.string(), deb.string()});
    // Removed before the status is checked, so a failed build leaves no tree either.
    fs::remove_all(tree);
    if (built.status != 0)
        throw std::runtime_error("dpkg-deb --build failed: " + built.out + built.err);
    return deb;
}

void makeDpkgRoot(const fs::path& root) {
    for (const char* folder : {"info", "updates", "triggers"})
        fs::create_directories(root / "var" / "lib" / "dpkg" / folder);
    // Opening for append creates the empty status file dpkg needs, yet keeps the entries of a root
    // already in use.
    std::ofstream(root / "var" / "lib" / "dpkg" / "status", std::ios::app);
    fs::create_directories(root / "var" / "cache"); // as on a real system
}

void dpkgInstall(const fs::path& root, const fs::path& deb) {
    const ProgramResult ran =
        runProgram({"dpkg", "--root=" + root.string(), "--force-script-chrootless", "-i", deb.string()});
    if (ran.status != 0)
        throw std::runtime_error("dpkg -i failed: " + ran.out + ran.err);
}

std::string installedVersion(const fs::path& root, const std::string& package) {
    const ProgramResult ran = runProgram({"dpkg-query", "--admindir=" + (root / "var/lib/dpkg").string(),
                                          "-W", "-f=${db:Status-Status} ${Version}", package});
    // Only a fully installed package counts: "installed 1.0.1" gives "1.0.1", while "config-files
    // 1.0.1", left after a removal, gives an empty string.
    const std::string prefix = "installed ";
    return ran.status == 0 && ran.out.rfind(prefix, 0) == 0 ? ran.out.substr(prefix.size()) : std::string();
}

} // namespace vantrel::test
