// The seed file in a temporary home: kept, made, replaced only when missing or of
// the wrong size, never replaced on any other read error; and the identity itself.
#include "Base/Log.h"
#include "Remote/RemoteKeys.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

using test::LogCapture;

Bytes readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path& p, const Bytes& b,
              fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    fs::permissions(p, mode);
}

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

constexpr char madeLine[] = "I remote: a key for this computer was made (printing from outside)";

TEST(RemoteIdentity, SameSeedSameKeysAndOneByteChangesAll) {
    Bytes seed(32, 7);
    RemoteIdentity a(seed), b(seed);
    EXPECT_EQ(a.privateKey(), b.privateKey());
    EXPECT_EQ(a.publicKey(), b.publicKey());
    EXPECT_EQ(a.fingerprint().size(), 8u);
    EXPECT_EQ(a.fingerprint(), RemoteIdentity::fingerprintOf(a.publicKey()));
    seed[31] ^= 1;
    RemoteIdentity c(seed);
    EXPECT_NE(c.privateKey(), a.privateKey());
    EXPECT_NE(c.publicKey(), a.publicKey());
    EXPECT_NE(c.fingerprint(), a.fingerprint());
    EXPECT_THROW(RemoteIdentity(Bytes(31)), std::invalid_argument);
}

TEST(RemoteKeys, AValidSeedFileIsUsedAndNarrowedTo0600) {
    test::TempDir home;
    LogCapture log;
    Bytes seed(32, 0x42);
    writeAll(home / RemoteKeys::fileName, seed,
             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    RemoteKeys keys(home.path());
    auto id = keys.identity();
    EXPECT_EQ(id->publicKey(), RemoteIdentity(seed).publicKey());
    EXPECT_EQ(readAll(home / RemoteKeys::fileName), seed);
    EXPECT_EQ(modeOf(home / RemoteKeys::fileName), 0600u);
    EXPECT_TRUE(log.lines().empty());

    // The second call gives the same object and reads no file.
    fs::remove(home / RemoteKeys::fileName);
    EXPECT_EQ(keys.identity(), id);
    EXPECT_FALSE(fs::exists(home / RemoteKeys::fileName));
}

TEST(RemoteKeys, MissingOrWrongSizeMakesANewSeed) {
    for (int size : {-1, 0, 31, 33}) {
        SCOPED_TRACE(size);
        test::TempDir home;
        LogCapture log;
        const fs::path file = home / RemoteKeys::fileName;
        Bytes old(size < 0 ? 0 : std::size_t(size), 0x33);
        if (size >= 0)
            writeAll(file, old);
        auto id = RemoteKeys(home.path()).identity();
        Bytes seed = readAll(file);
        ASSERT_EQ(seed.size(), 32u);
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_EQ(id->publicKey(), RemoteIdentity(seed).publicKey());
        EXPECT_EQ(log.lines(), std::vector<std::string>{madeLine});
        // The wrong-size file is kept aside, not lost.
        if (size >= 0) {
            EXPECT_EQ(readAll(home / "remote_key.bin.bad"), old);
        }
        // A second run finds the new seed.
        EXPECT_EQ(RemoteKeys(home.path()).identity()->publicKey(), id->publicKey());
        EXPECT_EQ(log.lines().size(), 1u);
        // No temporary file is left beside it.
        int files = 0;
        for (auto& e : fs::directory_iterator(home.path())) {
            (void)e;
            ++files;
        }
        EXPECT_EQ(files, size >= 0 ? 2 : 1);
    }
}

TEST(RemoteKeys, AnyOtherReadErrorFailsAndKeepsTheFile) {
    test::TempDir home;
    LogCapture log;
    const fs::path file = home / RemoteKeys::fileName;

    // A symbolic link in place of the file is never followed or replaced.
    Bytes elsewhere(32, 9);
    writeAll(home / "elsewhere", elsewhere);
    fs::create_symlink(home / "elsewhere", file);
    EXPECT_THROW(RemoteKeys(home.path()).identity(), RemoteKeyError);
    EXPECT_TRUE(fs::is_symlink(file));
    fs::remove(file);

    // A folder in its place.
    fs::create_directory(file);
    EXPECT_THROW(RemoteKeys(home.path()).identity(), RemoteKeyError);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
} // namespace vantrel
