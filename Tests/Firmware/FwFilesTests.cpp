// The release-file cache: a file that still matches its manifest is used without a download,
// one that does not is fetched again, one release file is kept, and a download that does not
// match its manifest is never stored.
#include "Base/Error.h"
#include "Codec/SHA256.h"
#include "Support/TempDir.h"
#include "Updates/FwFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>
#include <vector>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

Bytes imageOf(std::size_t size, std::uint8_t seed) {
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<std::uint8_t>(i * 13 + seed);
    return image;
}

FwManifest manifestOf(const std::string& version, ByteView image) {
    FwManifest m;
    m.product = FwManifest::product0;
    m.version = version;
    m.file = "fw-" + version + ".bin";
    m.sha256 = toHex(SHA256::hash(image));
    m.size = static_cast<std::int64_t>(image.size());
    return m;
}

Bytes read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The download service as the cache sees it: bodies by address, each request counted; the
// byte cap and the byte-count progress as the real getter has them.
struct Service {
    std::map<std::string, Bytes> bodies;
    std::vector<std::string> asked;
    std::vector<std::int64_t> caps;
    FwFiles::Get get() {
        return [this](const std::string& url, std::int64_t cap,
                      const std::function<void(std::int64_t)>& progress) {
            asked.push_back(url);
            caps.push_back(cap);
            const Bytes body = bodies.at(url);
            if (static_cast<std::int64_t>(body.size()) > cap)
                throw TransportError("answer larger than " + std::to_string(cap) + " bytes");
            progress(static_cast<std::int64_t>(body.size()));
            return body;
        };
    }
};

TEST(FwFiles, KeepsOneVerifiedReleaseFile) {
    const test::TempDir home;
    const fs::path dir = home / "fw";
    Service service;
    const Bytes a = imageOf(70000, 1), b = imageOf(50000, 2);
    const FwManifest ma = manifestOf("2.5.0", a), mb = manifestOf("2.6.0", b);
    service.bodies[ma.fileUrl()] = a;
    service.bodies[mb.fileUrl()] = b;
    std::vector<int> percents;
    const auto percent = [&](int p) { percents.push_back(p); };

    EXPECT_EQ(FwFiles::load(ma, percent, service.get(), dir), a);
    EXPECT_EQ(service.asked, std::vector<std::string>{ma.fileUrl()});
    EXPECT_EQ(service.caps, std::vector<std::int64_t>{70000}) << "the cap is the manifest's size";
    EXPECT_EQ(percents, std::vector<int>{100});
    EXPECT_EQ(read(dir / ma.file), a);
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);

    // Kept: no request, no progress, the folder's other files left alone.
    std::ofstream(dir / "other.txt") << "x";
    percents.clear();
    EXPECT_EQ(FwFiles::load(ma, percent, service.get(), dir), a);
    EXPECT_EQ(service.asked.size(), 1u);
    EXPECT_TRUE(percents.empty());
    EXPECT_EQ(names(dir), (std::vector<std::string>{"fw-2.5.0.bin", "other.txt"}));

    // A damaged copy is fetched again.
    Bytes damaged = a;
    damaged[100] ^= 1;
    std::ofstream(dir / ma.file, std::ios::binary)
        .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
    EXPECT_EQ(FwFiles::load(ma, {}, service.get(), dir), a);
    EXPECT_EQ(service.asked.size(), 2u);
    EXPECT_EQ(read(dir / ma.file), a);

    // Another release: the only file left is its own.
    EXPECT_EQ(FwFiles::load(mb, {}, service.get(), dir), b);
    EXPECT_EQ(names(dir), std::vector<std::string>{"fw-2.6.0.bin"});

    // Same size, another digest: refused and not kept.
    FwManifest wrong = manifestOf("2.7.0", imageOf(50000, 3));
    service.bodies[wrong.fileUrl()] = b;
    try {
        FwFiles::load(wrong, {}, service.get(), dir);
        ADD_FAILURE() << "a file that is not the release was taken";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.description(), "size 50000 / sha256 do not match the manifest");
    }
    EXPECT_FALSE(fs::exists(dir / wrong.file));

    // A release of no bytes: a cap of 0 and one progress call at 0 %.
    const FwManifest empty = manifestOf("2.8.0", {});
    service.bodies[empty.fileUrl()] = {};
    percents.clear();
    EXPECT_EQ(FwFiles::load(empty, percent, service.get(), dir), Bytes{});
    EXPECT_EQ(service.caps.back(), 0);
    EXPECT_EQ(percents, std::vector<int>{0});
}

// A cache folder that is not the user's alone (a link planted where it would be, a folder of
// another user's) is never emptied or written: the release is downloaded and not kept.
TEST(FwFiles, FolderNotTheUsersAloneIsLeftAlone) {
    const test::TempDir home;
    const fs::path documents = home / "Documents";
    Service service;
    const Bytes a = imageOf(1000, 1);
    const FwManifest ma = manifestOf("2.5.0", a);
    service.bodies[ma.fileUrl()] = a;
    struct Row {
        const char* what;
        std::function<fs::path()> make; // the cache folder
    };
    const Row rows[] = {
        {"a link to another folder",
         [&] {
             fs::create_directory_symlink(documents, home / "fw-link");
             return home / "fw-link";
         }},
        {"another user's folder",
         [&] {
             if (::geteuid() != 0)
                 return fs::path();
             fs::create_directory(home / "fw-other");
             EXPECT_EQ(::chown((home / "fw-other").c_str(), 65534, 65534), 0);
             std::ofstream(home / "fw-other" / "theirs.txt") << "theirs";
             return home / "fw-other";
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::create_directories(documents);
        std::ofstream(documents / "letter.odt") << "dear";
        const fs::path dir = row.make();
        if (dir.empty())
            continue; // only root can give a folder to another user
        const std::vector<std::string> before = names(dir);
        EXPECT_EQ(FwFiles::load(ma, {}, service.get(), dir), a);
        EXPECT_EQ(names(dir), before) << "nothing deleted, nothing kept";
        EXPECT_EQ(names(documents), std::vector<std::string>{"letter.odt"});
    }
    EXPECT_EQ(service.asked.size(), ::geteuid() == 0 ? 2u : 1u) << "downloaded each time";
}

// Without HOME the cache is under the user's own home folder, never in a shared one.
TEST(FwFiles, CacheFolderWithoutHomeIsTheUsersOwn) {
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const std::string cache = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
    ::unsetenv("HOME");
    ::unsetenv("XDG_CACHE_HOME");
    const fs::path dir = FwFiles::cacheDir();
    if (!home.empty())
        ::setenv("HOME", home.c_str(), 1);
    if (!cache.empty())
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    EXPECT_NE(dir.string().rfind(fs::temp_directory_path().string(), 0), 0u) << dir;
    EXPECT_NE(dir.string().rfind("/tmp", 0), 0u) << dir;
    EXPECT_TRUE(dir.empty() || dir.is_absolute()) << dir;
}

} // namespace
} // namespace vantrel
