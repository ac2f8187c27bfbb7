/*
 * Checks VtlAuth::proof against an HMAC-SHA256 computed directly with OpenSSL, and checks how it
 * refuses to work without a well-formed key. The proof call takes no key, so the fixture writes
 * one into a JSON file in a temporary directory, points the configuration at it and reloads. Each
 * change to that file has to be followed by Config::reload() before the next proof, which use()
 * does in one step.
 */
#include "Base/Config.h"
#include "Base/Utf8.h"
#include "Support/TempDir.h"
#include "Vtl/VtlAuth.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

const std::string testKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// The output is sized to the 32 bytes of a SHA-256 digest before HMAC writes into it.
Bytes opensslHmac(ByteView key, std::string_view message) {
    Bytes out(32);
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), view(message).data(), message.size(), out.data(), &n);
    return out;
}

// Points VANTREL_CONFIG at a file of the test's own and reloads the configuration.
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override { setenv(Config::pathVariable, path.c_str(), 1); }
    // The variable is cleared before the reload, so the reload no longer finds this test's file
    // and its key does not carry over into later tests.
    void TearDown() override {
        unsetenv(Config::pathVariable);
        Config::reload();
    }
    void use(const std::string& text) {
        // The stream is a temporary: it closes at the end of this statement, so the text is on
        // disk before the reload reads it.
        std::ofstream(path) << text;
        Config::reload();
    }
    test::TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in declaration
    // order.
    fs::path path = dir / "config.json";
};

TEST_F(ConfigFile, ProofIsHmacOfDomainNonceBarSerial) {
    use(R"({"protocolKey": ")" + testKeyHex + R"("})");
    const Bytes key = *fromHex(testKeyHex);
    const std::string nonce = "0123456789abcdefghijklmnopqrstuv"; // 32 ASCII characters
    const std::string serial = "VT2400123456";                    // 12 characters

    const Bytes print = VtlAuth::proof(VtlAuth::printDomain, nonce, serial);
    const std::string printMessage = "VANTREL-PRINT/2|" + nonce + "|" + serial;
    // 16 for the domain with its bar, 32 for the nonce, 1 for the second bar and 12 for the
    // serial.
    EXPECT_EQ(printMessage.size(), 61u);
    EXPECT_EQ(print, opensslHmac(key, printMessage));

    const Bytes fw = VtlAuth::proof(VtlAuth::fwDomain, nonce, serial);
    const std::string fwMessage = "VANTREL-FW/2|" + nonce + "|" + serial;
    EXPECT_EQ(fwMessage.size(), 58u);
    EXPECT_EQ(fw, opensslHmac(key, fwMessage));
    // Same key, nonce and serial: only the domain differs, so a print proof cannot stand in for a
    // firmware proof.
    EXPECT_NE(print, fw);

    EXPECT_NE(VtlAuth::proof(VtlAuth::printDomain, nonce, "VT2400123457"), print);
    EXPECT_NE(VtlAuth::proof(VtlAuth::printDomain, "1" + nonce.substr(1), serial), print);
    // A nonce byte above 0x7F that is not UTF-8 enters the message as U+FFFD (EF BF BD)
    // once the nonce is read as text.
    const std::string raw = "\x9F" + nonce.substr(1);
    const std::string text = repairUtf8(raw);
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBF\xBD");
    EXPECT_EQ(VtlAuth::proof(VtlAuth::printDomain, text, serial),
              opensslHmac(key, "VANTREL-PRINT/2|\xEF\xBF\xBD" + nonce.substr(1) + "|" + serial));
}

// Without a sound key there is no proof, and the error names the file, never the value.
TEST_F(ConfigFile, MissingOrMalformedKeyRefusesWithAClearError) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        const char* says;
    };
    // 64 hex digits like a good key, so the upper-case letters alone are the reason to refuse it.
    const std::string upper = "ABCDEF0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d";
    const Case cases[] = {
        {"no file", std::nullopt, "could not be read"},
        {"not JSON", std::string("{protocolKey"), "is not a JSON object"},
        {"no key", std::string(R"({"other": 1})"), "has no protocolKey"},
        {"key not a string", std::string(R"({"protocolKey": 5})"), "has no protocolKey"},
        {"63 characters", R"({"protocolKey": ")" + testKeyHex.substr(1) + R"("})", "is not 64 lower-case"},
        {"upper case", R"({"protocolKey": ")" + upper + R"("})", "is not 64 lower-case"},
        {"not hex", R"({"protocolKey": ")" + std::string(64, 'g') + R"("})", "is not 64 lower-case"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first so that "no file" really has none and no case sees the text of the one
        // before.
        fs::remove(path);
        if (c.file)
            use(*c.file);
        else
            Config::reload();
        try {
            VtlAuth::proof(VtlAuth::printDomain, "nonce", "serial");
            FAIL() << "a proof without a key";
        } catch (const ConfigError& e) {
            const std::string text = e.description();
            EXPECT_NE(text.find("the printer protocol key"), std::string::npos) << text;
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
            EXPECT_NE(text.find(path.string()), std::string::npos) << text;
            // Skips the first digit because the 63-character case holds the key without it; this
            // piece occurs in that file too.
            EXPECT_EQ(text.find(testKeyHex.substr(1, 20)), std::string::npos) << "the key leaked: " << text;
            EXPECT_EQ(text.find(upper.substr(0, 20)), std::string::npos) << "the key leaked: " << text;
        }
    }
}

} // namespace
} // namespace vantrel
