// The per-user settings file (defaults.json), which the user or another program
// may have written anything into, read by the store and through every typed
// reader. Nothing may crash, hang or leak.
#include "Base/Json.h"
#include "Base/Log.h"
#include "Platform/Defaults.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

const std::filesystem::path& folder() {
    static const std::filesystem::path path = [] {
        std::string name = (std::filesystem::temp_directory_path() / "defaults-fuzz-XXXXXX").string();
        if (!::mkdtemp(name.data()))
            std::abort();
        Log::setSink([](char, const std::string&) {});
        return std::filesystem::path(name);
    }();
    return path;
}

void readAll(const Defaults& defaults, const std::string& key) {
    defaults.has(key);
    defaults.object(key);
    defaults.doubleValue(key);
    defaults.integer(key);
    defaults.boolean(key);
    defaults.string(key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty folder each time: a store may move an unreadable file aside. Its files go, the
    // folder stays (making and removing a folder cost more than the rest of an input).
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
        std::filesystem::remove_all(entry.path());
    const std::filesystem::path file = folder() / "defaults.json";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const Defaults defaults(file);
    for (const char* key : {"printerSerial", "printerIp", "printerHost", "language", "knownPrinters",
                            "waitForPrinterMinutes", "twoSided", ""})
        readAll(defaults, key);
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (std::optional<Json> json = tryParseJson(text); json && json->is_object()) {
        for (const auto& [key, value] : json->items())
            readAll(defaults, key);
    }
    return 0;
}
