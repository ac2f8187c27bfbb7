// The app's release manifest and the pure rules of its self-update.
#include "Base/Config.h"
#include "Binary/ElfReader.h"
#include "Support/TempDir.h"
#include "Support/TestKey.h"
#include "Updates/AppManifest.h"
#include "Updates/AppUpdateRules.h"
#include "UpdatesTestSupport.h"

#include <cstdlib>
#include <elf.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace vantrel {
namespace {

// Puts `fields` straight after the arch value, so a non-empty argument must start with its own
// comma. The arch is that of the running build, which lets the same JSON pass the arch check on
// amd64 and arm64 alike.
std::string appJson(const std::string& fields) {
    return R"({"product": "VANTREL-LINUX", "arch": ")" + AppManifest::debianArch() + "\"" + fields + "}";
}

// The digest is in capitals on purpose: the parse test expects it back in small letters. The file
// name says amd64 on an arm64 build too and still has to parse.
std::string goodFields() {
    return R"(, "version": "1.2.3", "file": "kel-vantrel_1.2.3_amd64.deb", "sha256": ")" +
           std::string(64, 'A') + R"(", "size": 1000, "notes": "Better.")";
}

// Turns the outcome into one string, so a table row can expect success or a sentence in the same
// field. An exception of another type passes through and fails the test.
std::string parseError(const std::string& json) {
    try {
        AppManifest::parse(toBytes(json));
    } catch (const FwManifestError& e) {
        return e.description();
    }
    return "parsed";
}

TEST(AppManifest, NamesAndAddressesOfTheLinuxLine) {
    EXPECT_EQ(AppManifest::manifestName("amd64"), "linux_manifest_amd64.json");
    EXPECT_EQ(AppManifest::manifestName("arm64"), "linux_manifest_arm64.json");
#if defined(__x86_64__)
    EXPECT_EQ(AppManifest::debianArch(), "amd64");
#elif defined(__aarch64__)
    EXPECT_EQ(AppManifest::debianArch(), "arm64");
#endif
    // The final slash matters because the manifest name is appended to the base with nothing
    // between them.
    const std::string base = AppManifest::defaultBase();
    EXPECT_TRUE(base.starts_with("https://")) << base;
    EXPECT_TRUE(base.ends_with("/vantrel/linux/latest/")) << base;
}

TEST(AppManifest, FieldsAreCheckedInOrder) {
    // The three bytes in front are the UTF-8 byte-order mark, which parse must skip before reading
    // the JSON.
    const AppManifest m = AppManifest::parse(toBytes("\xEF\xBB\xBF" + appJson(goodFields())));
    EXPECT_EQ(m.version, "1.2.3");
    EXPECT_EQ(m.file, "kel-vantrel_1.2.3_amd64.deb");
    EXPECT_EQ(m.sha256, std::string(64, 'a'));
    EXPECT_EQ(m.size, 1000);
    EXPECT_EQ(m.notes, "Better.");
    EXPECT_EQ(m.arch, AppManifest::debianArch());
    const std::string arch = AppManifest::debianArch();

    const std::string digest = std::string(64, 'b');
    // `size` goes in as raw JSON, without quotes, so a row can pass a fraction, an exponent or a
    // quoted string. The digest is valid, so a bad size is not hidden by a digest error.
    const auto with = [&](const std::string& file, const std::string& size = "1000",
                          const std::string& version = "1.2.3") {
        return appJson(R"(, "version": ")" + version + R"(", "file": ")" + file + R"(", "sha256": ")" +
                       digest + R"(", "size": )" + size);
    };
    // The incomplete rows show the order: a wrong product is reported although arch is absent, a
    // bad version although file is absent, a bad digest although size is absent. A file name may
    // have 128 characters: 124 plus ".deb" passes, 125 plus ".deb" does not. The size limit is
    // 419430400 (400 MiB), inclusive. Sizes are cut to whole numbers, so 0.9 becomes 0; a quoted
    // number counts as 0, and 1e300 is clamped to the largest 64-bit value.
    const struct {
        std::string json;
        std::string error;
    } rows[] = {
        {"[1]", "manifest is not JSON"},
        {"{", "manifest is not JSON"},
        {R"({"product": "VANTREL", "arch": "amd64"})",
         "manifest is for product 'VANTREL', not VANTREL-LINUX"},
        {R"({"product": "VANTREL-MACOS"})", "manifest is for product 'VANTREL-MACOS', not VANTREL-LINUX"},
        {R"({"product": "VANTREL-LINUX", "version": "1.2.3"})", "manifest is for arch '', not " + arch},
        {R"({"product": "VANTREL-LINUX", "arch": "mips"})", "manifest is for arch 'mips', not " + arch},
        {appJson(R"(, "version": "v1.2.3")"), "bad version 'v1.2.3'"},
        {appJson(R"(, "version": 1)"), "bad version ''"},
        {with("KEL-VANTREL_1.2.3.DEB"), "parsed"},
        {with("kel-vantrel.pkg"), "manifest file name 'kel-vantrel.pkg' is not a plain installer name"},
        {with("kel vantrel.deb"), "manifest file name 'kel vantrel.deb' is not a plain installer name"},
        {with(".kel-vantrel.deb"), "manifest file name '.kel-vantrel.deb' is not a plain installer name"},
        {with("../x.deb"), "manifest file name '../x.deb' is not a plain installer name"},
        {with(std::string(125, 'k') + ".deb"),
         "manifest file name '" + std::string(125, 'k') + ".deb' is not a plain installer name"},
        {with(std::string(124, 'k') + ".deb"), "parsed"},
        {appJson(R"(, "version": "1.2.3", "file": "a.deb", "sha256": "abc")"), "bad sha256"},
        {with("a.deb", "419430400"), "parsed"},
        {with("a.deb", "419430401"), "bad size 419430401"},
        {with("a.deb", "0.9"), "bad size 0"},
        {with("a.deb", "\"1000\""), "bad size 0"},
        {with("a.deb", "1e300"), "bad size 9223372036854775807"},
        {with("a.deb", "-5"), "bad size -5"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(parseError(row.json), row.error) << row.json;
    // The ".deb" ending is matched without regard to case, but the name itself is kept as written,
    // unlike the digest.
    EXPECT_EQ(AppManifest::parse(toBytes(with("KEL-VANTREL_1.2.3.DEB"))).file, "KEL-VANTREL_1.2.3.DEB");
}

// A download service in memory: answers per address, counts the requests.
struct Service {
    std::map<std::string, Bytes> files;
    std::vector<std::string> asked;
    // The lambda holds `this`, so the Service must outlive the getter. An address is recorded
    // before the lookup, so requests that end in HttpNotFound are counted too.
    AppManifest::Getter getter() {
        return [this](const std::string& url) {
            asked.push_back(url);
            const auto it = files.find(url);
            if (it == files.end())
                throw HttpNotFound(url);
            return it->second;
        };
    }
};

// Points the app's configuration at a temporary file holding this fixture's public key, so that
// what `keys` signs verifies in fetchSigned and fetchVerified, which take no key argument.
struct AppManifestFetch : ::testing::Test {
    test::TempDir dir;
    test::ReleaseKeys keys;
    void SetUp() override {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the reload below reads it.
        std::ofstream(dir / "config.json")
            << R"({"protocolKey": ")" << toHex(test::testKey()) << R"(", "releasePublicKey": ")"
            << toHex(keys.publicKey) << R"("})";
        setenv(Config::pathVariable, (dir / "config.json").c_str(), 1);
        Config::reload();
    }
    void TearDown() override {
        // The variable has to go before the reload, or the configuration would be read from this
        // fixture's file again and leak into later tests.
        unsetenv(Config::pathVariable);
        Config::reload();
    }
};

TEST_F(AppManifestFetch, VerifiesUnderTheReleaseKeyAndFetchesAgainOnce) {
    const Bytes manifest = toBytes(appJson(goodFields()));
    const std::string base = "https://dl.test/vantrel/linux/latest/";
    const std::string name = AppManifest::manifestName();

    Service good;
    good.files = {{base + name, manifest}, {base + name + ".sig", keys.sign(manifest)}};
    const AppManifest::Signed got = AppManifest::fetchSigned(base, name, good.getter());
    EXPECT_EQ(got.manifest.version, "1.2.3");
    EXPECT_EQ(got.bytes, manifest);
    // Signs the manifest a second time, so this comparison relies on equal input giving an equal
    // signature.
    EXPECT_EQ(got.signature, keys.sign(manifest));
    // One round is the manifest, then its signature; a good signature ends the fetch there.
    EXPECT_EQ(good.asked, (std::vector<std::string>{base + name, base + name + ".sig"}));

    // A base without its final "/" glues the name to the last segment.
    Service glued;
    EXPECT_THROW(AppManifest::fetchVerified("https://dl.test/latest", name, glued.getter()), HttpNotFound);
    // A missing manifest ends the fetch after one request; the second round is for signatures that
    // fail.
    EXPECT_EQ(glued.asked, std::vector<std::string>{"https://dl.test/latest" + name});

    Bytes flipped = manifest;
    // Byte 5 is the "d" of "product"; flipping this bit makes it "D".
    flipped[5] ^= 0x20;
    // Three ways to fail: a signature over other bytes, one of the wrong length, and one made with
    // another key pair.
    for (const Bytes& sig : {keys.sign(flipped), Bytes(63, 1), test::ReleaseKeys().sign(manifest)}) {
        Service bad;
        bad.files = {{base + name, manifest}, {base + name + ".sig", sig}};
        try {
            AppManifest::fetchVerified(base, name, bad.getter());
            ADD_FAILURE() << "verified";
        } catch (const FwManifestError& e) {
            EXPECT_EQ(e.description(), "manifest signature does not verify");
        }
        // Two rounds of manifest and signature, then the fetch gives up.
        EXPECT_EQ(bad.asked.size(), 4u);
    }

    // A signed manifest of another architecture is still refused.
    const std::string otherArch = AppManifest::debianArch() == "arm64" ? "amd64" : "arm64";
    // Written out by hand because appJson puts in the arch of the running build.
    const Bytes foreign =
        toBytes(R"({"product": "VANTREL-LINUX", "arch": ")" + otherArch + "\"" + goodFields() + "}");
    Service other;
    other.files = {{base + name, foreign}, {base + name + ".sig", keys.sign(foreign)}};
    EXPECT_THROW(AppManifest::fetchVerified(base, name, other.getter()), FwManifestError);
}

TEST(AppUpdateRules, GateTable) {
    using G = AppUpdateRules::Gate;
    // Against the current 1.2.3, `m` is newer and `broken` has two parts instead of three, so it
    // cannot be compared.
    AppManifest m;
    m.version = "1.2.4";
    AppManifest same = m;
    same.version = "1.2.3";
    AppManifest older = m;
    older.version = "1.2.2";
    AppManifest broken = m;
    broken.version = "1.2";
    // No manifest, an unreadable version on either side or an older release gives `nothing`, even
    // with repair set. The same version counts only when repair is set. After that, two or more
    // attempts give `gaveUp`, and this is decided before idleness: attempts 2 with idle false is
    // `gaveUp`, not `wait`. With fewer attempts, idle chooses between `install` and `wait`.
    const struct {
        const char* current;
        std::optional<AppManifest> manifest;
        int attempts;
        bool idle;
        bool repair;
        G answer;
    } rows[] = {
        {"1.2.3", std::nullopt, 0, true, true, G::nothing},
        {"1.2.3", m, 0, false, false, G::wait},
        {"1.2.3", m, 0, true, false, G::install},
        {"1.2.3", m, 1, true, false, G::install},
        {"1.2.3", m, 2, true, false, G::gaveUp},
        {"1.2.3", m, 2, false, false, G::gaveUp},
        {"1.2.3", m, 7, true, false, G::gaveUp},
        {"1.2.3", same, 0, true, false, G::nothing},
        {"1.2.3", same, 0, true, true, G::install},
        {"1.2.3", same, 0, false, true, G::wait},
        {"1.2.3", same, 2, true, true, G::gaveUp},
        {"1.2.3", older, 0, true, true, G::nothing},
        {"1.2.3", broken, 0, true, true, G::nothing},
        {"dev", m, 0, true, true, G::nothing},
        {"0.0.0", m, 0, true, false, G::install},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(AppUpdateRules::gate(row.current, row.manifest, row.attempts, row.idle, row.repair),
                  row.answer)
            << row.current << " " << (row.manifest ? row.manifest->version : "none") << " " << row.attempts;
    }
}

TEST(AppUpdateRules, AppOnlyAndOfficeRepair) {
    const std::string print(64, 'f');
    EXPECT_TRUE(AppUpdateRules::appOnly(print, print + "\n"));
    // White space around either value is ignored.
    EXPECT_TRUE(AppUpdateRules::appOnly(" \t" + print + "\r\n", print));
    // Two equal values are not enough: 63 characters are no full SHA-256 in hex.
    EXPECT_FALSE(AppUpdateRules::appOnly(std::string(63, 'f'), std::string(63, 'f')));
    EXPECT_FALSE(AppUpdateRules::appOnly(std::nullopt, print));
    EXPECT_FALSE(AppUpdateRules::appOnly(print, std::nullopt));
    EXPECT_FALSE(AppUpdateRules::appOnly(print, std::string(64, 'e')));

    const std::uint16_t host = Elf::thisMachine().machine;
    // Chosen to differ from the host, so the cases below hold on both architectures.
    const std::uint16_t other = host == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
    EXPECT_FALSE(AppUpdateRules::officeRepair(std::nullopt, host)); // the system's suite
    // An empty list differs from an absent one: with no entry for the host it asks for repair,
    // while nullopt above does not.
    EXPECT_TRUE(AppUpdateRules::officeRepair(std::vector<std::uint16_t>{}, host));
    EXPECT_TRUE(AppUpdateRules::officeRepair(std::vector<std::uint16_t>{other}, host));
    // One entry for the host is enough, even when it is not the first.
    EXPECT_FALSE(AppUpdateRules::officeRepair(std::vector<std::uint16_t>{other, host}, host));
}

} // namespace
} // namespace vantrel
