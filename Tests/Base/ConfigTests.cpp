#include "Base/Config.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

// The development value of `key` in a configuration of that one key.
template <class Read> auto valueOf(const std::string& key, const std::string& json, Read read) {
    const Config config = Config::fromText("{\"" + key + "\": " + json + "}", "dev.json");
    return read(config);
}

} // namespace

TEST(Config, DevelopmentPortsAndSweep) {
    const Config none = Config::fromText(R"({"protocolKey": "00"})", "installed.json");
    EXPECT_EQ(none.printerPort(), std::nullopt);
    EXPECT_EQ(none.probePort(), std::nullopt);
    EXPECT_EQ(none.sweep(), std::nullopt);
    const Config unreadable = Config::load("/nonexistent/config.json");
    EXPECT_EQ(unreadable.sweep(), std::nullopt);

    const Config dev =
        Config::fromText(R"({"printerPort": 19120, "probePort": 1, "sweep": "127.0.0.0/24"})", "d");
    EXPECT_EQ(dev.printerPort(), 19120);
    EXPECT_EQ(dev.probePort(), 1);
    EXPECT_EQ(dev.sweep(), (Config::Subnet{{127, 0, 0, 0}, 24}));
    EXPECT_EQ(valueOf("probePort", "65535", [](const Config& c) { return c.probePort(); }), 65535);
    EXPECT_EQ(valueOf("sweep", R"("127.255.3.9/32")", [](const Config& c) { return c.sweep(); }),
              (Config::Subnet{{127, 255, 3, 9}, 32}));
    EXPECT_EQ(valueOf("sweep", R"("127.1.2.3/8")", [](const Config& c) { return c.sweep(); }),
              (Config::Subnet{{127, 1, 2, 3}, 8}));
}

// A malformed development value stops whoever asks for it with an error naming the key.
TEST(Config, MalformedDevelopmentValuesNameTheirKey) {
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"printerPort", "0"},
        {"printerPort", "65536"},
        {"printerPort", "-80"},
        {"printerPort", "\"9120\""},
        {"printerPort", "true"},
        {"printerPort", "80.5"},
        {"printerPort", "1e300"},
        {"printerPort", "null"},
        {"probePort", "[80]"},
        {"probePort", "18446744073709551616"},
        {"sweep", "\"192.168.1.0/24\""}, // a real network: never swept from a development setting
        {"sweep", "\"10.0.0.1/8\""},
        {"sweep", "\"127.0.0.0/7\""}, // reaches beyond loopback
        {"sweep", "\"127.0.0.0/33\""},
        {"sweep", "\"127.0.0.0\""},
        {"sweep", "\"127.0.0.0/\""},
        {"sweep", "\"127.0.0/24\""},
        {"sweep", "\"127.0.0.0.1/24\""},
        {"sweep", "\"127.0.0.256/24\""},
        {"sweep", "\"127.0.0.1/24 \""},
        {"sweep", "\" 127.0.0.1/24\""},
        {"sweep", "\"127.0.0.+1/24\""},
        {"sweep", "\"127..0.1/24\""},
        {"sweep", "\"0127.0.0.1/24\""},
        {"sweep", "\"127.0.0.1/-8\""},
        {"sweep", "\"::1/128\""},
        {"sweep", "\"\""},
        {"sweep", "24"},
    };
    for (const auto& [key, json] : bad) {
        SCOPED_TRACE(key + " = " + json);
        const Config config = Config::fromText("{\"" + key + "\": " + json + "}", "/etc/dev.json");
        try {
            if (key == "printerPort")
                (void)config.printerPort();
            else if (key == "probePort")
                (void)config.probePort();
            else
                (void)config.sweep();
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& e) {
            EXPECT_EQ(e.description(), "the development value \"" + key + "\" in /etc/dev.json is malformed");
        }
        // The other keys stay readable.
        if (key != "probePort")
            EXPECT_EQ(config.probePort(), std::nullopt);
    }
}
