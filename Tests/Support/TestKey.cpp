#include "Support/TestKey.h"

#include "Base/Config.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace vantrel::test {

namespace {

constexpr const char* keyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// A private folder with a configuration that holds the test key, removed at exit.
const std::filesystem::path& configFile() {
    static const std::filesystem::path file = [] {
        auto dir = std::filesystem::temp_directory_path() / ("vantrel-test-key-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        std::ofstream(dir / "config.json") << R"({"protocolKey": ")" << keyHex << "\"}\n";
        static const std::filesystem::path made = dir;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        return dir / "config.json";
    }();
    return file;
}

} // namespace

Bytes testKey() {
    return *fromHex(keyHex);
}

void useTestKey() {
    static std::mutex lock;
    std::lock_guard guard(lock);
    const char* current = std::getenv(Config::pathVariable);
    if (current && configFile() == current)
        return;
    setenv(Config::pathVariable, configFile().c_str(), 1);
    Config::reload();
}

} // namespace vantrel::test
