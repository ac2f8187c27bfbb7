// The per-user defaults: one JSON object in $XDG_CONFIG_HOME/kel-vantrel/defaults.json.
//
// A key is present when any value is stored under it and absent otherwise; the typed
// readers convert a value of another type the way a defaults database does (a number read
// as a bool is true unless 0, a string read as a number is parsed, anything unreadable is
// 0, false or ""). Values are kept in memory and every change is written to the file at
// once, atomically (a 0600 file beside it, then rename), in a 0700 folder. A failed write
// is logged and the value stays in memory.
//
// A file that is there but cannot be taken (unreadable, larger than `maxFileBytes`, not
// JSON, not an object) is never read as empty and written over: it is moved aside to
// "defaults.json.unreadable-<UTC time>" beside it, the store starts empty (every default
// applies), and one warning says so, at once when a log sink is installed, else when
// the owner calls `reportSetAside` after installing one.
//
// Safe to use from any thread: one mutex guards the values, and no call leaves the lock
// holding a callback.
#pragma once

#include "Base/Json.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

class Defaults {
public:
    // The file of this user ($XDG_CONFIG_HOME, else ~/.config).
    static std::filesystem::path standardFile();
    // The process's store over `standardFile()`, made on first use.
    static std::shared_ptr<Defaults> standard();

    static constexpr std::size_t maxFileBytes = 4 << 20;

    // Reads `file` now; later writes go there.
    explicit Defaults(std::filesystem::path file);

    // Logs the warning about a file moved aside, if one is still unsaid.
    void reportSetAside();

    bool has(std::string_view key) const;
    std::optional<Json> object(std::string_view key) const;
    double doubleValue(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::string string(std::string_view key) const;

    void set(std::string_view key, Json value);
    void remove(std::string_view key);

    const std::filesystem::path& file() const { return file_; }

private:
    void save(const Json& values) const;
    // Moves the file that could not be taken out of the way; the warning to log.
    std::string setAside(const std::string& why);

    const std::filesystem::path file_;
    std::mutex writeLock_; // taken before lock_, held while the file is written
    mutable std::mutex lock_;
    Json values_ = Json::object();
    std::optional<std::string> unsaid_; // the set-aside warning not yet logged
    bool keepFile_ = false;             // set once at start: the file could not be moved aside
};

} // namespace vantrel
