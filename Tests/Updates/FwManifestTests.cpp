/*
 * Checks the firmware update rules from version text to signed download. A printer's version picks
 * a channel, and the channel decides the product name a manifest must carry and the addresses it
 * is fetched from. The fetch tests run against an in-memory service that records requests, so they
 * can check the order and number of downloads as well as the result. The signature is checked over
 * the bytes as served, before they are parsed. Each test builds its own data, and no state passes
 * between them.
 */
#include "Base/Bytes.h"
#include "Codec/ReleaseSignature.h"
#include "Updates/FwManifest.h"
#include "Updates/FwVersion.h"
#include "UpdatesTestSupport.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace vantrel {
namespace {

TEST(FwVersion, ParsesStrictlyAndComparesNumerically) {
    using P = FwVersion::Parts;
    // One leading "v" or "V" is allowed, then exactly three parts of one to nine ASCII digits,
    // with nothing before or after. Leading zeros are dropped, so "01.002.0" is 1, 2, 0. The digit
    // limit keeps a part within a 32-bit integer: 123456789 passes and 1234567890 is refused.
    const struct {
        const char* text;
        std::optional<P> parts;
    } rows[] = {
        {"1.2.3", P{1, 2, 3}},
        {"v1.2.3", P{1, 2, 3}},
        {"V1.2.3", P{1, 2, 3}},
        {"01.002.0", P{1, 2, 0}},
        {"123456789.0.0", P{123456789, 0, 0}},
        {"1234567890.0.0", std::nullopt},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1..3", std::nullopt},
        {"1.2a.3", std::nullopt},
        {"+1.2.3", std::nullopt},
        {"1.2.3 ", std::nullopt},
        {" 1.2.3", std::nullopt},
        {"vv1.2.3", std::nullopt},
        {"1.2.", std::nullopt},
        {"", std::nullopt},
        {"v", std::nullopt},
        {"1.\xD9\xA1.3", std::nullopt}, // an Arabic-Indic digit
    };
    for (const auto& row : rows)
        EXPECT_EQ(FwVersion::parse(row.text), row.parts) << row.text;

    // Parts compare as numbers: 9 is below 10, although as text "10" would sort before "9".
    EXPECT_EQ(FwVersion::compare("2.0.9", "2.0.10"), -1);
    EXPECT_EQ(FwVersion::compare("2.0.10", "2.0.9"), 1);
    EXPECT_EQ(FwVersion::compare("1.2.3", "v1.2.3"), 0);
    // An unreadable version has no order at all; the result is nullopt, which must not be taken
    // for 0, meaning equal.
    EXPECT_EQ(FwVersion::compare("1.2", "1.2.3"), std::nullopt);
    EXPECT_EQ(FwVersion::compare("3.0.0", "2.99.99"), 1);
}

TEST(FwChannel, PrintersFromMajorThreeTakeTheEightMegabyteChannel) {
    EXPECT_EQ(FwChannels::forVersion("3.0.0"), FwChannel::wifi8M);
    EXPECT_EQ(FwChannels::forVersion("v3.1.2"), FwChannel::wifi8M);
    // Text that does not parse falls back to wifi4M, even "3.0", which starts with a 3 but lacks
    // its third part.
    for (const char* v : {"2.9.9", "", "garbage", "3.0"})
        EXPECT_EQ(FwChannels::forVersion(v), FwChannel::wifi4M) << v;
    EXPECT_EQ(FwChannels::fromRaw("wifi8M"), FwChannel::wifi8M);
    // Raw channel names must match in case.
    EXPECT_EQ(FwChannels::fromRaw("WIFI8M"), std::nullopt);
    EXPECT_EQ(FwChannels::rawValue(FwChannel::wifi4M), "wifi4M");
    const std::string base = FwChannels::downloadBase();
    EXPECT_TRUE(base.starts_with("https://") && base.ends_with("/"));
    // The channel shows in the folder name: "firmware-8m" here, plain "firmware" for wifi4M below.
    EXPECT_EQ(FwChannels::manifestUrl(FwChannel::wifi8M), base + "vantrel/firmware-8m/latest/manifest.json");
    EXPECT_EQ(FwChannels::sigUrl(FwChannel::wifi4M), base + "vantrel/firmware/latest/manifest.json.sig");
}

// The defaults make a manifest that is valid for wifi4M, so a row changes just the field it tests.
// `size` is raw JSON without quotes, and `extra` follows it directly, so it must bring its own
// comma. The other values are not escaped.
std::string field(const std::string& product = "VANTREL", const std::string& version = "2.1.0",
                  const std::string& file = "fw-2.1.0.bin", const std::string& sha = std::string(64, 'a'),
                  const std::string& size = "1000", const std::string& extra = "") {
    return R"({"product": ")" + product + R"(", "version": ")" + version + R"(", "file": ")" + file +
           R"(", "sha256": ")" + sha + R"(", "size": )" + size + extra + "}";
}

TEST(FwManifest, EveryBrokenFieldHasItsSentence) {
    // The longest file name that is accepted; one more character is refused.
    const std::string name128(128, 'a');
    // A missing or non-string product reads as ''. The version may not start with "v" here,
    // although FwVersion::parse allows it. On wifi4M the size may run from 1 to 4194304 (4 MiB).
    // Fractions are cut off before the check, so 1.9 passes as 1 while 0.9 fails as 0. A missing
    // size, a quoted number or `true` counts as 0. Numbers beyond 64 signed bits are clamped to
    // the nearest end of the range, which is why 18446744073709551615 is reported as
    // 9223372036854775807.
    const struct {
        std::string json;
        // The channel being asked for, not one read from the JSON: a VANTREL manifest is refused
        // on wifi8M, and a VANTREL-8M one on wifi4M.
        FwChannel channel;
        std::string error; // empty: parses
    } rows[] = {
        {field(), FwChannel::wifi4M, ""},
        {"\xEF\xBB\xBF" + field(), FwChannel::wifi4M, ""},
        {"not json", FwChannel::wifi4M, "manifest is not JSON"},
        {"[1, 2]", FwChannel::wifi4M, "manifest is not JSON"},
        {"\"text\"", FwChannel::wifi4M, "manifest is not JSON"},
        {field("VANTREL-8M"), FwChannel::wifi4M, "manifest is for product 'VANTREL-8M', not VANTREL"},
        {field("VANTREL"), FwChannel::wifi8M, "manifest is for product 'VANTREL', not VANTREL-8M"},
        {R"({"version": "2.1.0"})", FwChannel::wifi4M, "manifest is for product '', not VANTREL"},
        {R"({"product": 7})", FwChannel::wifi4M, "manifest is for product '', not VANTREL"},
        {field("VANTREL", "v2.1.0"), FwChannel::wifi4M, "bad version 'v2.1.0'"},
        {field("VANTREL", "2.1"), FwChannel::wifi4M, "bad version '2.1'"},
        {field("VANTREL", "2.1.0", name128), FwChannel::wifi4M, ""},
        {field("VANTREL", "2.1.0", name128 + "a"), FwChannel::wifi4M, "bad file name '" + name128 + "a'"},
        {field("VANTREL", "2.1.0", ".hidden.bin"), FwChannel::wifi4M, "bad file name '.hidden.bin'"},
        {field("VANTREL", "2.1.0", "a b.bin"), FwChannel::wifi4M, "bad file name 'a b.bin'"},
        {field("VANTREL", "2.1.0", "../x.bin"), FwChannel::wifi4M, "bad file name '../x.bin'"},
        {field("VANTREL", "2.1.0", "a/b.bin"), FwChannel::wifi4M, "bad file name 'a/b.bin'"},
        {field("VANTREL", "2.1.0", "\xC3\xA9.bin"), FwChannel::wifi4M, "bad file name '\xC3\xA9.bin'"},
        {field("VANTREL", "2.1.0", ""), FwChannel::wifi4M, "bad file name ''"},
        {field("VANTREL", "2.1.0", "f.bin", std::string(64, 'A')), FwChannel::wifi4M, ""},
        {field("VANTREL", "2.1.0", "f.bin", std::string(63, 'a')), FwChannel::wifi4M, "bad sha256"},
        {field("VANTREL", "2.1.0", "f.bin", std::string(65, 'a')), FwChannel::wifi4M, "bad sha256"},
        {field("VANTREL", "2.1.0", "f.bin", std::string(63, 'a') + "g"), FwChannel::wifi4M, "bad sha256"},
        {field("VANTREL", "2.1.0", "f.bin", std::string(64, 'a'), "4194304"), FwChannel::wifi4M, ""},
        {field("VANTREL", "2.1.0", "f.bin", std::string(64, 'a'), "4194305"), FwChannel::wifi4M,
         "bad size 4194305"},
        {field("VANTREL", "2.1.0", "f.bin", std::string(64, 'a'), "0"), FwChannel::wifi4M, "bad size 0"},
        {field("VANTREL", "2.1.0", "f.bin", std::string(64, 'a'), "0.9"), FwChannel::wifi4M, "bad size 0"},
        {field("VANTREL", "2.1.0", "f.bin", std::string(64, 'a'), "1.9"), FwChannel::wifi4M, ""},
        {field("VANTREL", "2.1.0", "f.bin", std::string(64, 'a'), "-5"), FwChannel::wifi4M, "bad size -5"},
        {field("VANTREL", "2.1.0", "f.bin", std::string(64, 'a'), "\"1000\""), FwChannel::wifi4M,
         "bad size 0"},
        {field("VANTREL", "2.1.0", "f.bin", std::string(64, 'a'), "true"), FwChannel::wifi4M, "bad size 0"},
        {field("VANTREL", "2.1.0", "f.bin", std::string(64, 'a'), "1e300"), FwChannel::wifi4M,
         "bad size 9223372036854775807"},
        {field("VANTREL", "2.1.0", "f.bin", std::string(64, 'a'), "-1e300"), FwChannel::wifi4M,
         "bad size -9223372036854775808"},
        {field("VANTREL", "2.1.0", "f.bin", std::string(64, 'a'), "18446744073709551615"), FwChannel::wifi4M,
         "bad size 9223372036854775807"},
        {R"({"product": "VANTREL", "version": "2.1.0", "file": "f.bin", "sha256": ")" + std::string(64, 'a') +
             R"("})",
         FwChannel::wifi4M, "bad size 0"},
    };
    for (const auto& row : rows) {
        try {
            const FwManifest m = FwManifest::parse(toBytes(row.json), row.channel);
            // Reached when parse did not throw, so a row that expects an error fails here.
            EXPECT_EQ(row.error, "") << row.json;
            EXPECT_EQ(m.channel, row.channel);
        } catch (const FwManifestError& e) {
            // ASSERT leaves the whole test, so an unexpected error on a valid row also skips the
            // rows after it.
            ASSERT_NE(row.error, "") << row.json << " threw " << e.description();
            EXPECT_EQ(e.description(), row.error) << row.json;
        }
    }
}

TEST(FwManifest, ReadsItsFieldsAndNotes) {
    // The raw string runs over a line break, which JSON treats as white space. The unknown "extra"
    // object must not disturb parsing.
    const FwManifest m = FwManifest::parse(
        toBytes(field(
            "VANTREL-8M", "3.1.0", "fw-3.1.0.bin", std::string(64, 'B'), "4096",
            R"(, "notes": "Faster.", "notes_vi": "   ", "notes_zh": "更快", "notes_my": "", "notes_ar": "x",
                         "notes_hi": 5, "extra": {"a": 1})")),
        FwChannel::wifi8M);
    EXPECT_EQ(m.product, "VANTREL-8M");
    EXPECT_EQ(m.version, "3.1.0");
    EXPECT_EQ(m.sha256, std::string(64, 'b'));
    EXPECT_EQ(m.size, 4096);
    EXPECT_EQ(m.notes, "Faster.");
    // The empty "my" and the numeric "hi" are dropped, and so is "ar" although it has text. The
    // blank "vi" is kept as it came; notesFor is what passes over it.
    EXPECT_EQ(m.localNotes, (std::map<std::string, std::string>{{"vi", "   "}, {"zh", "更快"}}));
    EXPECT_EQ(m.notesFor("vi"), "Faster.") << "white space only counts as none";
    EXPECT_EQ(m.notesFor("zh"), "更快");
    // A language without a stored note gets the general one.
    EXPECT_EQ(m.notesFor("ar"), "Faster.");
    // The folder is the version with a "v" put in front, while the version field itself must not
    // have one.
    EXPECT_EQ(m.fileUrl(), FwChannels::downloadBase() + "vantrel/firmware-8m/v3.1.0/fw-3.1.0.bin");
}

TEST(FwManifest, MatchesChecksLengthThenDigest) {
    const Bytes image = test::imageOf(5000);
    FwManifest m = FwManifest::parse(toBytes(test::manifestJson(FwChannel::wifi4M, "2.5.0", "f.bin", image)),
                                     FwChannel::wifi4M);
    EXPECT_TRUE(m.matches(image));
    Bytes flipped = image;
    // Changes the last byte, so a digest that stopped short of the end would be noticed.
    flipped[4999] ^= 1;
    EXPECT_FALSE(m.matches(flipped));
    EXPECT_FALSE(m.matches(Bytes(image.begin(), image.end() - 1)));
    // Needs the non-const `m`: the digest still fits the image, so the length check alone has to
    // refuse it.
    m.size = 4999; // the right digest with another length
    EXPECT_FALSE(m.matches(image));
}

// A download service in memory: answers per address, counts the requests.
struct FwService {
    std::map<std::string, Bytes> files;
    std::vector<std::string> asked;
    // The lambda keeps a pointer to this object, which must outlive the getter. Failed requests
    // are recorded as well, since the address is stored before the lookup.
    FwManifest::Getter getter() {
        return [this](const std::string& url) {
            asked.push_back(url);
            const auto it = files.find(url);
            if (it == files.end())
                throw HttpNotFound(url);
            return it->second;
        };
    }
};

TEST(FwManifest, FetchVerifiesTheSignatureAndRetriesOnce) {
    const test::ReleaseKeys keys;
    const Bytes image = test::imageOf(100);
    const Bytes manifest = toBytes(test::manifestJson(FwChannel::wifi4M, "2.5.0", "f.bin", image));
    const std::string mUrl = FwChannels::manifestUrl(FwChannel::wifi4M);
    const std::string sUrl = FwChannels::sigUrl(FwChannel::wifi4M);

    FwService good;
    good.files = {{mUrl, manifest}, {sUrl, keys.sign(manifest)}};
    const auto got = FwManifest::fetchVerifiedOrNone(FwChannel::wifi4M, keys.publicKey, good.getter());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->version, "2.5.0");
    // fetchVerifiedOrNone first asks for the manifest to learn whether there is one, then runs the
    // normal fetch, which asks for it again together with its signature.
    EXPECT_EQ(good.asked, (std::vector<std::string>{mUrl, mUrl, sUrl}));

    FwService shortSig;
    // One byte short of the 64 that a signature needs; it must end as an ordinary verification
    // error.
    shortSig.files = {{mUrl, manifest}, {sUrl, Bytes(63, 1)}};
    try {
        FwManifest::fetchVerified(FwChannel::wifi4M, keys.publicKey, shortSig.getter());
        ADD_FAILURE() << "a 63-byte signature verified";
    } catch (const FwManifestError& e) {
        EXPECT_EQ(e.description(), "manifest signature does not verify");
    }
    // The retry asks for both files again, not just the signature.
    EXPECT_EQ(shortSig.asked, (std::vector<std::string>{mUrl, sUrl, mUrl, sUrl}));

    FwService otherKey;
    // The signature is well formed but comes from a different key pair than the public key passed
    // in.
    otherKey.files = {{mUrl, manifest}, {sUrl, test::ReleaseKeys().sign(manifest)}};
    EXPECT_THROW(FwManifest::fetchVerifiedOrNone(FwChannel::wifi4M, keys.publicKey, otherKey.getter()),
                 FwManifestError);
    // One request to see whether the manifest exists, then two rounds of two.
    EXPECT_EQ(otherKey.asked.size(), 5u);

    FwService flipped;
    Bytes changed = manifest;
    changed[3] ^= 0x20;
    // The signature belongs to the unchanged manifest, so the altered byte must make it fail.
    flipped.files = {{mUrl, changed}, {sUrl, keys.sign(manifest)}};
    EXPECT_THROW(FwManifest::fetchVerified(FwChannel::wifi4M, keys.publicKey, flipped.getter()),
                 FwManifestError);

    FwService nothing;
    // A missing manifest means there is no release, which is a normal answer and not an error. The
    // first request settles it, so the signature is not asked for.
    EXPECT_EQ(FwManifest::fetchVerifiedOrNone(FwChannel::wifi8M, keys.publicKey, nothing.getter()),
              std::nullopt);
    EXPECT_EQ(nothing.asked.size(), 1u);

    FwService noSig;
    noSig.files = {{mUrl, manifest}};
    try {
        // Here the manifest exists, so the missing signature must come out as HttpNotFound and not
        // be turned into "none".
        FwManifest::fetchVerifiedOrNone(FwChannel::wifi4M, keys.publicKey, noSig.getter());
        ADD_FAILURE() << "a missing signature was no error";
    } catch (const HttpNotFound& e) {
        // The exception names the address that failed, which shows that it was the signature and
        // not the manifest.
        EXPECT_EQ(e.url(), sUrl);
        EXPECT_EQ(e.description(), "HTTP 404 for " + sUrl);
    }

    // A signed manifest that does not parse is not fetched again.
    FwService badJson;
    // Correctly signed but for the other channel's product, so the signature passes and the parse
    // fails.
    const Bytes broken = toBytes(R"({"product": "VANTREL-8M"})");
    badJson.files = {{mUrl, broken}, {sUrl, keys.sign(broken)}};
    EXPECT_THROW(FwManifest::fetchVerified(FwChannel::wifi4M, keys.publicKey, badJson.getter()),
                 FwManifestError);
    // A single round: the second one is for signatures that do not verify, not for bad content.
    EXPECT_EQ(badJson.asked.size(), 2u);

    // The signature covers the bytes as served, the byte-order mark included.
    const Bytes withMark = [&] {
        Bytes b = toBytes("\xEF\xBB\xBF");
        b.insert(b.end(), manifest.begin(), manifest.end());
        return b;
    }();
    // Also shows that the mark does not upset the parse that follows the signature check.
    EXPECT_EQ(
        FwManifest::verifyAndParse(withMark, keys.sign(withMark), keys.publicKey, FwChannel::wifi4M).version,
        "2.5.0");
    // The signature of the same manifest without the mark must fail, so the mark may not be
    // stripped before verifying.
    EXPECT_THROW(FwManifest::verifyAndParse(withMark, keys.sign(manifest), keys.publicKey, FwChannel::wifi4M),
                 FwManifestError);
}

} // namespace
} // namespace vantrel
