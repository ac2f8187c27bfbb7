#include "Support/TestKey.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <unistd.h>

#include "Base/Config.h"

namespace vantrel::test {

namespace {
constexpr const char* keyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
}

Bytes testKey() { return *fromHex(keyHex); }

void useTestKey() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto dir = std::filesystem::temp_directory_path() / ("vantrel-test-key-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        auto file = dir / "config.json";
        std::ofstream(file) << R"({"protocolKey": ")" << keyHex << "\"}\n";
        setenv(Config::pathVariable, file.c_str(), 1);
        Config::reload();
        static const std::filesystem::path made = dir;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
    });
}

} // namespace vantrel::test
