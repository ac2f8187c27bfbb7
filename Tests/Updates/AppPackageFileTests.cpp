// The app package written to disk as it arrives: progress, size and digest checks, the speed
// floor on a manual clock, and no file or descriptor left behind by a failure (a failing fsync
// put in front of the C library's).
#include "Runtime/ClockOverride.h"
#include "Runtime/ManualClock.h"
#include "Support/FailingSync.h"
#include "Support/TempDir.h"
#include "Updates/AppPackageFile.h"
#include "UpdatesTestSupport.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using vantrel::test::failSync;

namespace vantrel {
namespace {

namespace fs = std::filesystem;

AppManifest manifestOf(ByteView package) {
    AppManifest m;
    m.version = "1.0.1";
    m.file = "kel-vantrel_1.0.1_amd64.deb";
    m.size = static_cast<std::int64_t>(package.size());
    m.sha256 = toHex(SHA256::hash(package));
    return m;
}

// What feeding a package left: its error, the percents shown, and whether the file stayed.
struct Fed {
    std::string error; // empty when it succeeded
    std::vector<int> percents;
    bool fileLeft = false;
};

// Feeds `body` as the download does: full chunks, then the rest; `msPerChunk` of clock per chunk.
Fed feed(const fs::path& file, const AppManifest& m, ByteView body, std::int64_t msPerChunk = 0) {
    auto clock = std::make_shared<ManualClock>();
    ClockOverride use(clock);
    Fed out;
    try {
        AppPackageFile package(file, m, [&](int p) { out.percents.push_back(p); });
        std::size_t at = 0;
        while (body.size() - at >= AppPackageFile::chunkBytes) {
            clock->advance(msPerChunk);
            package.add(body.subspan(at, AppPackageFile::chunkBytes));
            at += AppPackageFile::chunkBytes;
        }
        package.finish(body.subspan(at));
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    out.fileLeft = fs::exists(fs::symlink_status(file));
    return out;
}

TEST(AppPackageFile, FailureTable) {
    test::TempDir dir;
    const fs::path file = dir / "kel-vantrel_1.0.1_amd64.deb";
    const Bytes package = test::imageOf(1'000'000);
    const AppManifest m = manifestOf(package);

    // Exactly the package: progress after each full chunk only, the file kept, 0600.
    Fed good = feed(file, m, package);
    EXPECT_EQ(good.error, "");
    EXPECT_EQ(good.percents, (std::vector<int>{26, 52, 78}));
    EXPECT_TRUE(good.fileLeft);
    EXPECT_TRUE(AppPackageFile::matches(file, m));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    Bytes longer = package;
    longer.push_back(0);
    Bytes flipped = package;
    flipped[999'999] ^= 1;
    AppManifest small = m;
    small.size = 300'000; // a full chunk passes it before the end
    const std::string digest12 = toHex(SHA256::hash(longer)).substr(0, 12);
    const struct {
        const char* name;
        AppManifest manifest;
        Bytes body;
        std::string error;
    } rows[] = {
        {"one byte more", m, longer,
         "the download does not match the manifest (size 1000001, sha256 " + digest12 + "\u2026)"},
        {"one byte flipped", m, flipped,
         "the download does not match the manifest (size 1000000, sha256 " +
             toHex(SHA256::hash(flipped)).substr(0, 12) + "\u2026)"},
        {"larger at a chunk", small, package, "download larger than the manifest's 300000 bytes"},
        {"shorter", m, Bytes(package.begin(), package.end() - 1),
         "the download does not match the manifest (size 999999, sha256 " +
             toHex(SHA256::hash(ByteView(package).first(999'999))).substr(0, 12) + "\u2026)"},
    };
    for (const auto& row : rows) {
        const Fed out = feed(file, row.manifest, row.body);
        EXPECT_EQ(out.error, row.error) << row.name;
        EXPECT_FALSE(out.fileLeft) << row.name;
    }
    EXPECT_FALSE(AppPackageFile::matches(file, m));
}

TEST(AppPackageFile, SpeedFloorOverWindowsOfAMinute) {
    test::TempDir dir;
    const fs::path file = dir / "p.deb";
    const Bytes package = test::imageOf(20 * AppPackageFile::chunkBytes);
    const AppManifest m = manifestOf(package);
    // 20,000 B/s: a chunk every 13.1072 s, so the fifth chunk ends the first minute (65.5 s).
    const Fed slow = feed(file, m, package, 13'107);
    EXPECT_EQ(slow.error, "download too slow (19 KB/s)");
    EXPECT_EQ(slow.percents.size(), 5u);
    EXPECT_FALSE(slow.fileLeft);
    // 40,000 B/s passes (each window of at least a minute measured afresh).
    EXPECT_EQ(feed(file, m, package, 6'554).error, "");
}

TEST(AppPackageFile, ReplacesALinkInsteadOfFollowingIt) {
    test::TempDir dir;
    const fs::path target = dir / "elsewhere";
    { std::ofstream(target) << "keep"; }
    const fs::path file = dir / "p.deb";
    fs::create_symlink(target, file);
    const Bytes package = test::imageOf(1000);
    EXPECT_EQ(feed(file, manifestOf(package), package).error, "");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(fs::file_size(target), 4u);
}

// The open descriptors that name a file inside `folder` (a deleted one included).
int descriptorsInto(const fs::path& folder) {
    int count = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const fs::path target = fs::read_symlink(e.path(), error);
        if (!error && target.string().starts_with(folder.string() + "/"))
            ++count;
    }
    return count;
}

TEST(AppPackageFile, AFailedSyncClosesAndDeletesTheFile) {
    test::TempDir dir;
    const fs::path file = dir / "p.deb";
    const Bytes package = test::imageOf(1000);
    failSync = true;
    const Fed out = feed(file, manifestOf(package), package);
    failSync = false;
    EXPECT_EQ(out.error, "cannot write " + file.string() + ": Input/output error");
    EXPECT_FALSE(out.fileLeft);
    EXPECT_EQ(descriptorsInto(fs::canonical(dir.path())), 0);
}

} // namespace
} // namespace vantrel
