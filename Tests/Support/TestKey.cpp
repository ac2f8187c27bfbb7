/*
 * Writes a configuration file with a fixed key into a private temporary folder and points the
 * process at it. useTestKey() has the file made on first use, sets the environment variable and
 * reloads the configuration; testKey() gives the same key as bytes, so both ends of a test agree.
 */
#include "Support/TestKey.h"

#include "Base/Config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace vantrel::test {

namespace {

constexpr const char* keyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// A fresh private folder (mkdtemp, 0700) with a configuration that holds the test key, removed
// at exit. The file is made new (O_EXCL | O_NOFOLLOW): nothing that lay there is written through.
const std::filesystem::path& configFile() {
    static const std::filesystem::path file = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-test-key-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error(std::string("test key: mkdtemp failed: ") + std::strerror(errno));
        const std::filesystem::path dir = pattern;
        const std::filesystem::path made = dir / "config.json";
        const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throw std::runtime_error("test key: cannot make " + made.string() + ": " + std::strerror(errno));
        const std::string text = std::string(R"({"protocolKey": ")") + keyHex + "\"}\n";
        // A short write counts as a failure too, since half a key would be no use.
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (!written)
            throw std::runtime_error("test key: cannot write " + made.string());
        // atexit takes a plain function, so the lambda can capture nothing and reaches the folder
        // through this static.
        static const std::filesystem::path folder = dir;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return made;
    }();
    return file;
}

} // namespace

Bytes testKey() {
    // 64 hex digits give 32 bytes.
    return *fromHex(keyHex);
}

void useTestKey() {
    static std::mutex lock;
    std::lock_guard guard(lock);
    const char* current = std::getenv(Config::pathVariable);
    // Repeated calls change nothing while the variable still names this file; a value set in
    // between is replaced.
    if (current && configFile() == current)
        return;
    setenv(Config::pathVariable, configFile().c_str(), 1);
    Config::reload();
}

} // namespace vantrel::test
