// The per-user defaults: one JSON object in $XDG_CONFIG_HOME/kel-vantrel/defaults.json.
//
// A key is present when any value is stored under it and absent otherwise; the typed
// readers convert a value of another type the way a defaults database does (a number read
// as a bool is true unless 0, a string read as a number is parsed, anything unreadable is
// 0, false or ""). Values are kept in memory and every change is written to the file at
// once, atomically: a 0600 file beside it written whole and synced, renamed into place, and the
// 0700 folder synced. A failed write is logged, and then:
// - `set` and `remove` (the app's own bookkeeping) keep the change in memory for this run;
// - `change` (what a person changed, who is told when it fails) takes it back, so the store
//   holds what the file holds.
// Without a file (no home folder) nothing is ever written.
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
#include <utility>
#include <vector>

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

    // True when the file holds the change; false (logged) when it could not be written, the
    // change kept in memory all the same.
    bool set(std::string_view key, Json value);
    bool remove(std::string_view key);

    // One key's new value, or none to remove the key.
    using Change = std::pair<std::string, std::optional<Json>>;
    // Every change at once, in one write: true when the file holds them all; false (logged) when
    // it could not be written, and then none of them is kept.
    bool change(const std::vector<Change>& changes);

    const std::filesystem::path& file() const { return file_; }

private:
    // Writes `values` to the file; false on any failure, the file then as it was (logged, but for
    // a file that could not be moved aside, which the start said once).
    bool save(const Json& values) const;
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
