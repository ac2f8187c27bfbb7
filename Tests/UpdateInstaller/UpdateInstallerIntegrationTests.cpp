// The update installer on a private root with the real dpkg: a signed newer release installs;
// every bad input (a swapped package, a flipped manifest byte, another architecture, an older
// version, a symbolic link, ...) is refused and installs nothing, and the installer's folder is
// gone afterwards. The program itself (the test build, with its private root compiled in) takes
// paths with spaces and quotes as one argument each.
#include "Binary/ElfReader.h"
#include "Codec/SHA256.h"
#include "Support/DebFixtures.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"
#include "Updates/AppManifest.h"
#include "Updates/UpdatesTestSupport.h"
#include "kel-vantrel-update/UpdateInstaller.h"

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vantrel {
namespace {

using Exit = UpdateInstaller::Exit;
using Program = test::DebSpec::Program;

test::DebSpec spec(const std::string& version, const std::string& arch = "",
                   Program program = Program::thisProcessor, const std::string& package = "kel-vantrel") {
    test::DebSpec s;
    s.package = package;
    s.version = version;
    s.arch = arch;
    s.program = program;
    return s;
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, ByteView bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string otherArch() {
    return AppManifest::debianArch() == "arm64" ? "amd64" : "arm64";
}

// The three files the app hands to the installer.
struct Offer {
    fs::path package, manifest, signature;
};

class UpdateInstallerRun : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path root = dir / "root";
    fs::path home = dir / "home";
    test::ReleaseKeys keys;
    UpdateInstaller::Paths paths;

    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "dpkg installs into a private root only as root";
        prepareRoot(root);
        fs::create_directories(home);
        paths.root = root.string();
        paths.arch = AppManifest::debianArch();
    }

    // A root with kel-vantrel 1.0.0 installed and the release key configured.
    void prepareRoot(const fs::path& where) {
        test::makeDpkgRoot(where);
        fs::create_directories(where / "etc" / "kel-vantrel");
        std::ofstream(where / "etc" / "kel-vantrel" / "config.json")
            << R"({"releasePublicKey": ")" << toHex(keys.publicKey) << R"("})";
        test::dpkgInstall(where, test::buildDeb(dir.path(), spec("1.0.0")));
    }

    static std::string manifestText(ByteView package, const std::string& version, const std::string& arch) {
        return R"({"product": "VANTREL-LINUX", "arch": ")" + arch + R"(", "version": ")" + version +
               R"(", "file": "kel-vantrel_)" + version + "_" + arch + R"(.deb", "sha256": ")" +
               toHex(SHA256::hash(package)) + R"(", "size": )" + std::to_string(package.size()) +
               R"(, "notes": "fixes"})";
    }

    // The package at `deb` offered as `version` for `arch`, signed with the release key, in `folder`.
    Offer offer(const fs::path& deb, const std::string& version = "1.0.1",
                const std::string& arch = AppManifest::debianArch(), const fs::path& folder = {}) {
        const fs::path where = folder.empty() ? home : folder;
        fs::create_directories(where);
        Offer o{where / "kel-vantrel.deb", where / "manifest.json", where / "manifest.json.sig"};
        if (deb != o.package)
            fs::copy_file(deb, o.package, fs::copy_options::overwrite_existing);
        const std::string text = manifestText(readFile(o.package), version, arch);
        writeFile(o.manifest, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        writeFile(o.signature, keys.sign(readFile(o.manifest)));
        return o;
    }

    UpdateInstaller::Result install(const Offer& o) {
        return UpdateInstaller::run(paths, o.package.string(), o.manifest.string(), o.signature.string());
    }

    // What was installed before is all that is installed, and the installer left no folder.
    void expectNothingInstalled(const std::string& why) {
        EXPECT_EQ(test::installedVersion(root), "1.0.0") << why;
        const fs::path cache = root / "var" / "cache" / "kel-vantrel";
        if (fs::exists(cache)) {
            EXPECT_TRUE(fs::is_empty(cache)) << why;
        }
    }
};

TEST_F(UpdateInstallerRun, InstallsASignedNewerReleaseFromItsOwnCopy) {
    const Offer o = offer(test::buildDeb(dir.path(), spec("1.0.1")));
    const auto result = install(o);
    ASSERT_EQ(result.exit, Exit::installed) << result.message << "\n" << result.output;
    EXPECT_EQ(result.message, "installed kel-vantrel 1.0.1");
    EXPECT_EQ(test::installedVersion(root), "1.0.1");
    EXPECT_TRUE(fs::exists(root / "opt" / "kel-vantrel" / "bin" / "kel-vantrel"));
    const fs::path cache = root / "var" / "cache" / "kel-vantrel";
    struct stat info {};
    ASSERT_EQ(::lstat(cache.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_TRUE(fs::is_empty(cache)) << "the installer's own folder is removed";
    EXPECT_TRUE(fs::exists(o.package) && fs::exists(o.manifest)) << "the user's files stay";
}

TEST_F(UpdateInstallerRun, BadInputIsRefusedAndInstallsNothing) {
    const fs::path good = test::buildDeb(dir.path(), spec("1.0.1"));
    struct Row {
        const char* what;
        std::function<Offer()> make;
        Exit exit;
        std::string message; // a part of the refusal's line
    };
    const Row rows[] = {
        {"a package swapped after the app's check",
         [&] {
             Offer o = offer(good);
             fs::copy_file(test::buildDeb(dir.path(), spec("1.0.1", "", Program::none)), o.package,
                           fs::copy_options::overwrite_existing);
             return o;
         },
         Exit::notThePackage, "the package has"},
        {"a flipped manifest byte",
         [&] {
             Offer o = offer(good);
             Bytes text = readFile(o.manifest);
             text[text.size() / 2] ^= 0x01;
             writeFile(o.manifest, text);
             return o;
         },
         Exit::badSignature, "the manifest's signature does not verify"},
        {"a signature by another key",
         [&] {
             Offer o = offer(good);
             writeFile(o.signature, test::ReleaseKeys().sign(readFile(o.manifest)));
             return o;
         },
         Exit::badSignature, "does not verify"},
        {"a manifest for another architecture", [&] { return offer(good, "1.0.1", otherArch()); },
         Exit::badManifest, "manifest is for arch '" + otherArch() + "', not " + AppManifest::debianArch()},
        {"a package for another architecture",
         [&] { return offer(test::buildDeb(dir.path(), spec("1.0.1", otherArch()))); }, Exit::notThePackage,
         "the package is for " + otherArch()},
        {"an older version", [&] { return offer(test::buildDeb(dir.path(), spec("0.9.9")), "0.9.9"); },
         Exit::notNewer, "0.9.9 is not newer than the installed 1.0.0"},
        {"the installed version again",
         [&] { return offer(test::buildDeb(dir.path(), spec("1.0.0")), "1.0.0"); }, Exit::notNewer,
         "1.0.0 is not newer than the installed 1.0.0"},
        {"a package whose version is not the manifest's",
         [&] { return offer(test::buildDeb(dir.path(), spec("1.0.2")), "1.0.1"); }, Exit::notThePackage,
         "the package's version 1.0.2 is not the manifest's 1.0.1"},
        {"another program's package",
         [&] {
             return offer(test::buildDeb(dir.path(), spec("1.0.1", "", Program::thisProcessor, "other-app")));
         },
         Exit::notThePackage, "the package is 'other-app', not kel-vantrel"},
        {"not a Debian package",
         [&] {
             writeFile(home / "junk.deb", test::notADeb());
             return offer(home / "junk.deb");
         },
         Exit::notThePackage, "the package is not a Debian package"},
        {"a symbolic link as the package",
         [&] {
             Offer o = offer(good);
             fs::rename(o.package, home / "real.deb");
             fs::create_symlink(home / "real.deb", o.package);
             return o;
         },
         Exit::unreadable, "kel-vantrel.deb is a symbolic link"},
        {"a symbolic link as the manifest",
         [&] {
             Offer o = offer(good);
             fs::rename(o.manifest, home / "real.json");
             fs::create_symlink(home / "real.json", o.manifest);
             return o;
         },
         Exit::unreadable, "manifest.json is a symbolic link"},
        {"a FIFO as the signature",
         [&] {
             Offer o = offer(good);
             fs::remove(o.signature);
             ::mkfifo(o.signature.c_str(), 0600);
             return o;
         },
         Exit::unreadable, "manifest.json.sig is not a regular file"},
        {"a missing signature",
         [&] {
             Offer o = offer(good);
             fs::remove(o.signature);
             return o;
         },
         Exit::unreadable, "could not open"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(home);
        fs::create_directories(home);
        const auto result = install(row.make());
        EXPECT_EQ(result.exit, row.exit) << result.message << "\n" << result.output;
        EXPECT_NE(result.message.find(row.message), std::string::npos) << result.message;
        expectNothingInstalled(row.what);
    }
}

TEST_F(UpdateInstallerRun, NoReleaseKeyInstallsNothing) {
    std::ofstream(root / "etc" / "kel-vantrel" / "config.json", std::ios::trunc) << "{}";
    // The environment names no other configuration for the installer.
    const fs::path other = dir / "other.json";
    std::ofstream(other) << R"({"releasePublicKey": ")" << toHex(keys.publicKey) << R"("})";
    ::setenv("VANTREL_CONFIG", other.c_str(), 1);
    const auto result = install(offer(test::buildDeb(dir.path(), spec("1.0.1"))));
    ::unsetenv("VANTREL_CONFIG");
    EXPECT_EQ(result.exit, Exit::noKey);
    EXPECT_EQ(result.message, "no release key in /etc/kel-vantrel/config.json");
    expectNothingInstalled("no key");

    // A key that others could have written is no key.
    std::ofstream(root / "etc" / "kel-vantrel" / "config.json", std::ios::trunc)
        << R"({"releasePublicKey": ")" << toHex(keys.publicKey) << R"("})";
    for (const char* path : {"etc/kel-vantrel/config.json", "etc/kel-vantrel"}) {
        const fs::path file = root / path;
        const auto mode = fs::status(file).permissions();
        fs::permissions(file, fs::perms::others_write, fs::perm_options::add);
        const auto open = install(offer(test::buildDeb(dir.path(), spec("1.0.1"))));
        fs::permissions(file, mode);
        EXPECT_EQ(open.exit, Exit::noKey);
        EXPECT_EQ(open.message, "/" + std::string(path) + " can be changed by others than root");
        expectNothingInstalled(path);
    }
}

TEST_F(UpdateInstallerRun, CacheFolderOfSomeoneElseIsRefused) {
    const fs::path cache = root / "var" / "cache" / "kel-vantrel";
    fs::create_directories(cache.parent_path());
    fs::create_symlink(home, cache);
    const auto result = install(offer(test::buildDeb(dir.path(), spec("1.0.1"))));
    EXPECT_EQ(result.exit, Exit::failed);
    EXPECT_NE(result.message.find("is not a folder of root's alone"), std::string::npos) << result.message;
    EXPECT_EQ(test::installedVersion(root), "1.0.0");
}

// The caller's three files are opened with the caller's rights (pkexec's PKEXEC_UID): what the
// caller cannot read, root does not read for them, and a refusal tells nothing the caller could
// not see; what the caller can read installs.
TEST_F(UpdateInstallerRun, OpensTheFilesWithTheCallersRights) {
    constexpr uid_t caller = 65534;
    paths.caller = caller;
    const fs::path deb = test::buildDeb(dir.path(), spec("1.0.1"));
    // The test's folder is root's alone (0700): the caller may pass through it, no more.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);

    const fs::path secret = dir / "secret"; // root's, 0700
    const Offer hidden = offer(deb, "1.0.1", AppManifest::debianArch(), secret);
    fs::permissions(secret, fs::perms::owner_all);
    fs::create_directories(home);
    fs::permissions(home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory_symlink(secret, home / "through");
    for (const fs::path& folder : {secret, home / "through"}) {
        SCOPED_TRACE(folder);
        const auto result = UpdateInstaller::run(paths, (folder / "kel-vantrel.deb").string(),
                                                 (folder / "manifest.json").string(),
                                                 (folder / "manifest.json.sig").string());
        EXPECT_EQ(result.exit, Exit::unreadable) << result.message;
        EXPECT_NE(result.message.find("Permission denied"), std::string::npos) << result.message;
        expectNothingInstalled(folder.string());
    }
    EXPECT_EQ(::geteuid(), 0u) << "root's rights are back";

    // Readable by the caller: installed.
    const fs::path shared = home / "shared";
    const Offer o = offer(hidden.package, "1.0.1", AppManifest::debianArch(), shared);
    fs::permissions(shared, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    for (const fs::path& file : {o.package, o.manifest, o.signature})
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const auto result = install(o);
    EXPECT_EQ(result.exit, Exit::installed) << result.message << "\n" << result.output;
    EXPECT_EQ(test::installedVersion(root), "1.0.1");
    fs::permissions(dir.path(), fs::perms::owner_all);
}

// Another installation cannot come between the version check and dpkg: the installer holds dpkg's
// front-end lock (dpkg itself is refused meanwhile), and should an installation that passed the
// lock by leave dpkg nothing to do (a downgrade dpkg skips, answering 0), that is a failure.
TEST_F(UpdateInstallerRun, HoldsDpkgsLockFromTheCheckToTheInstallation) {
    const fs::path older = test::buildDeb(dir.path(), spec("1.1.0"));
    const fs::path newer = test::buildDeb(dir.path(), spec("1.2.0"));
    bool refusedMeanwhile = false;
    paths.beforeInstall = [&] {
        // A plain dpkg run finds the lock taken.
        try {
            test::dpkgInstall(root, newer);
        } catch (const std::runtime_error&) {
            refusedMeanwhile = true;
        }
        // One that passes the lock by installs the newer version first.
        const auto ran = test::runProgram(
            {"dpkg", "--root=" + root.string(), "--force-script-chrootless", "-i", newer.string()},
            {"DPKG_FRONTEND_LOCKED=1"});
        EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    };
    const auto result = install(offer(older, "1.1.0"));
    EXPECT_TRUE(refusedMeanwhile) << "dpkg ran while the installer held its lock";
    EXPECT_EQ(result.exit, Exit::dpkgFailed) << result.message << "\n" << result.output;
    EXPECT_EQ(result.message,
              "dpkg installed nothing: kel-vantrel is 'installed 1.2.0', not installed 1.1.0");
    EXPECT_EQ(test::installedVersion(root), "1.2.0") << "no downgrade";
}

// While another installation holds dpkg's lock, the installer waits for it (here not at all) and
// installs nothing.
TEST_F(UpdateInstallerRun, InstallsNothingWhileAnotherInstallationHoldsDpkgsLock) {
    const fs::path lockFile = root / "var" / "lib" / "dpkg" / "lock-frontend";
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
    paths.lockWait = std::chrono::milliseconds(0);
    const auto result = install(offer(test::buildDeb(dir.path(), spec("1.0.1"))));
    ::close(fd);
    EXPECT_EQ(result.exit, Exit::dpkgFailed) << result.message;
    EXPECT_EQ(result.message, "another installation holds dpkg's lock; try again when it is done");
    expectNothingInstalled("lock held");
}

// The test build of the program, as pkexec starts it: paths with spaces and quotes arrive whole.
TEST_F(UpdateInstallerRun, ProgramTakesEachPathAsOneArgument) {
    const fs::path privateRoot = VANTREL_UPDATE_TEST_ROOT;
    fs::remove_all(privateRoot);
    prepareRoot(privateRoot);
    const fs::path odd = home / "it's a \"quoted\" folder; $(true)";
    const Offer o = offer(test::buildDeb(dir.path(), spec("1.0.1")), "1.0.1", AppManifest::debianArch(), odd);

    const auto usage = test::runProgram({VANTREL_UPDATE_TEST_PROGRAM, o.package.string()});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err, "usage: kel-vantrel-update PACKAGE MANIFEST SIGNATURE\n");
    const std::vector<std::string> all{VANTREL_UPDATE_TEST_PROGRAM, o.package.string(), o.manifest.string(),
                                       o.signature.string()};
    const auto badCaller = test::runProgram(all, {"PKEXEC_UID=1x"});
    EXPECT_EQ(badCaller.status, 2);
    EXPECT_EQ(badCaller.err, "kel-vantrel-update: PKEXEC_UID is not a user id\n");
    // The files lie in the test's folder, root's alone: the caller named by pkexec cannot read them.
    const auto notTheirs = test::runProgram(all, {"PKEXEC_UID=65534"});
    EXPECT_EQ(notTheirs.status, static_cast<int>(Exit::unreadable)) << notTheirs.err;
    EXPECT_NE(notTheirs.err.find("Permission denied"), std::string::npos) << notTheirs.err;

    const auto ran = test::runProgram(
        {VANTREL_UPDATE_TEST_PROGRAM, o.package.string(), o.manifest.string(), o.signature.string()});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.err.find("kel-vantrel-update: installed kel-vantrel 1.0.1\n"), std::string::npos)
        << ran.err;
    EXPECT_EQ(test::installedVersion(privateRoot), "1.0.1");

    // Again: now it is the installed version; the code says so and stays below pkexec's 126.
    const auto again = test::runProgram(
        {VANTREL_UPDATE_TEST_PROGRAM, o.package.string(), o.manifest.string(), o.signature.string()});
    EXPECT_EQ(again.status, static_cast<int>(Exit::notNewer));
    EXPECT_NE(again.err.find("kel-vantrel-update: 1.0.1 is not newer than the installed 1.0.1"),
              std::string::npos)
        << again.err;
    fs::remove_all(privateRoot);
}

// The fixtures the update tests share are what they say: fields, and the program's processor.
TEST_F(UpdateInstallerRun, FixturesAreWhatTheyClaim) {
    struct Row {
        test::DebSpec spec;
        bool hasProgram;
        bool runsHere;
    };
    const Row rows[] = {
        {spec("1.0.1"), true, true},
        {spec("2.0.0", otherArch()), true, true},
        {spec("1.0.1", "", Program::none), false, false},
        {spec("1.0.1", "", Program::otherProcessor), true, false},
    };
    for (const Row& row : rows) {
        const fs::path deb = test::buildDeb(dir.path(), row.spec);
        const auto fields =
            test::runProgram({"dpkg-deb", "-f", deb.string(), "Package", "Version", "Architecture"});
        const std::string arch = row.spec.arch.empty() ? AppManifest::debianArch() : row.spec.arch;
        EXPECT_EQ(fields.out,
                  "Package: kel-vantrel\nVersion: " + row.spec.version + "\nArchitecture: " + arch + "\n");
        const fs::path unpacked = dir / "unpacked";
        fs::remove_all(unpacked);
        ASSERT_EQ(test::runProgram({"dpkg-deb", "-x", deb.string(), unpacked.string()}).status, 0);
        const fs::path program = unpacked / "opt" / "kel-vantrel" / "bin" / "kel-vantrel";
        EXPECT_EQ(fs::exists(program), row.hasProgram) << deb;
        if (row.hasProgram) {
            EXPECT_EQ(Elf::runs(readFile(program)), row.runsHere) << deb;
        }
    }
    const fs::path junk = dir / "junk.deb";
    writeFile(junk, test::notADeb());
    EXPECT_NE(test::runProgram({"dpkg-deb", "-f", junk.string()}).status, 0);
}

} // namespace
} // namespace vantrel
