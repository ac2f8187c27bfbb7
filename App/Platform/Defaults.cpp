/*
 * Stores settings as one JSON object, held in memory and written out whole after a change. The
 * constructor loads the file or moves an unusable one aside; readers copy a value out under lock_
 * and convert the copy. Writers hold writeLock_ throughout, change the values under lock_, and
 * pass a copy to save() once lock_ is released, so readers do not wait for the disk. Taking the
 * two locks in the opposite order could deadlock.
 */
#include "Platform/Defaults.h"

#include "Base/AtomicFile.h"
#include "Base/Log.h"
#include "Base/PrivateFolders.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <unistd.h>

namespace vantrel {

namespace {

// Empty without a home folder: the store then keeps its values in memory only.
std::filesystem::path configHome() {
    // A relative path is ignored, since it would make the file's place depend on the working
    // directory.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return xdg;
    const std::filesystem::path home = userHome();
    // An empty home stays empty; appending to it would give the relative path ".config".
    return home.empty() ? home : home / ".config";
}

// A number at the start of `text` (after blanks), as a defaults database reads one; 0 when none.
double parseNumber(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    double value = std::strtod(start, &end);
    // "12 mm" gives 12 and "abc" gives 0, as strtod consumed nothing; "inf" and "1e999" also give
    // 0, because they are not finite.
    return end == start || !std::isfinite(value) ? 0 : value;
}

} // namespace

std::filesystem::path Defaults::standardFile() {
    const std::filesystem::path config = configHome();
    return config.empty() ? config : config / "kel-vantrel" / "defaults.json";
}

std::shared_ptr<Defaults> Defaults::standard() {
    // The language runs this initialiser once even when several threads arrive first together, so
    // they share one store and its locks.
    static const auto shared = std::make_shared<Defaults>(standardFile());
    return shared;
}

Defaults::Defaults(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code ec;
    // Looks at the link itself: a symlink whose target is gone counts as present and is set aside,
    // not taken for a first start.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file_, ec)))
        return; // nothing stored yet
    std::string why;
    std::ifstream in(file_, std::ios::binary);
    const auto size = std::filesystem::file_size(file_, ec);
    if (!in || ec) {
        why = "it cannot be read";
    } else if (size > maxFileBytes) {
        // Checked before reading, so an oversized file is not loaded into memory. A file of
        // exactly 4194304 bytes is still accepted.
        why = "it is larger than " + std::to_string(maxFileBytes) + " bytes";
    } else {
        std::stringstream text;
        text << in.rdbuf();
        // An empty file fails here too, as it holds no JSON value, and is set aside.
        auto parsed = tryParseJson(text.str(), {.maxDepth = 16, .maxBytes = maxFileBytes});
        if (parsed && parsed->is_object()) {
            values_ = std::move(*parsed);
            return;
        }
        why = in.bad() ? "it cannot be read" : "it is not a JSON object";
    }
    unsaid_ = setAside(why);
    // Without a sink the warning waits in unsaid_ for a later reportSetAside().
    if (Log::hasSink())
        reportSetAside();
}

std::string Defaults::setAside(const std::string& why) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    const std::string base = file_.filename().string() + ".unreadable-" + stamp;
    // The stamp has one-second resolution, so a taken name gets a suffix: the plain name first,
    // then "-1" up to "-99".
    for (int n = 0; n < 100; ++n) {
        const auto aside = file_.parent_path() / (n == 0 ? base : base + "-" + std::to_string(n));
        // link + unlink never replaces a file set aside before; where links cannot be made,
        // a rename to a name that is free.
        bool moved = ::link(file_.c_str(), aside.c_str()) == 0 && ::unlink(file_.c_str()) == 0;
        // errno must be read right after the failed call. A taken name leads to the next one;
        // other failures fall through to the rename.
        if (!moved && errno == EEXIST)
            continue;
        std::error_code ec;
        // Also skips the rename when the link was made but the unlink failed: renaming between two
        // links to one file does nothing yet reports success.
        if (!moved && !std::filesystem::exists(std::filesystem::symlink_status(aside, ec)))
            moved = ::rename(file_.c_str(), aside.c_str()) == 0;
        if (moved)
            return "settings: " + Log::escaped(file_.string()) + " was not used (" + why + ") - moved to " +
                   Log::escaped(aside.filename().string()) + ", starting with the defaults";
        // The failure was not about the name, so further names are not tried.
        break;
    }
    // Set only while the constructor runs, which is why save() can read it without a lock.
    keepFile_ = true;
    return "settings: " + Log::escaped(file_.string()) + " was not used (" + why +
           ") and could not be moved aside - starting with the defaults, and changes are not saved";
}

void Defaults::reportSetAside() {
    std::optional<std::string> line;
    {
        std::lock_guard guard(lock_);
        // The swap empties unsaid_ under the lock, so of several callers just one logs the
        // warning.
        line.swap(unsaid_);
    }
    if (line)
        Log::warn(*line);
}

bool Defaults::has(std::string_view key) const {
    std::lock_guard guard(lock_);
    return values_.contains(key);
}

std::optional<Json> Defaults::object(std::string_view key) const {
    std::lock_guard guard(lock_);
    auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    // Returned as a copy, because a writer may change or erase the entry once the lock is
    // released.
    return *found;
}

double Defaults::doubleValue(std::string_view key) const {
    // object() takes lock_ itself, so the typed readers must not hold it when they call it.
    auto value = object(key);
    if (!value)
        return 0;
    if (value->is_number())
        return value->get<double>();
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    if (value->is_string())
        return parseNumber(value->get<std::string>());
    return 0;
}

std::int64_t Defaults::integer(std::string_view key) const {
    auto value = object(key);
    if (!value)
        return 0;
    // Numbers skip the conversion to double below, which would lose digits of integers beyond
    // 2^53.
    if (value->is_number())
        return cutToInteger(*value);
    double number = doubleValue(key);
    // Converting a double outside the int64 range is undefined, so the limits sit just inside it:
    // "1e19" gives the maximum. Within them the fraction is cut, so "-3.9" gives -3.
    if (number >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    if (number <= -9.2e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(number);
}

bool Defaults::boolean(std::string_view key) const {
    auto value = object(key);
    if (!value)
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number())
        return value->get<double>() != 0;
    if (value->is_string()) {
        std::string text = value->get<std::string>();
        // The cast matters: tolower() is undefined for negative values, which a plain char can
        // hold in non-ASCII text.
        for (auto& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // "YES" and "2 mm" are true; "no", "on" and "0" are false, as no nonzero number starts
        // them.
        return text == "yes" || text == "true" || parseNumber(text) != 0;
    }
    return false;
}

std::string Defaults::string(std::string_view key) const {
    auto value = object(key);
    if (!value)
        return {};
    if (value->is_string())
        return value->get<std::string>();
    // The number 5 reads as "5", but a stored boolean, array or object reads as empty text.
    if (value->is_number())
        return value->dump();
    return {};
}

bool Defaults::set(std::string_view key, Json value) {
    // One writer at a time, from the change to the rename, so the file ends with the newest values.
    std::lock_guard writing(writeLock_);
    Json snapshot;
    {
        std::lock_guard guard(lock_);
        values_[std::string(key)] = std::move(value);
        // A full copy, so a value that an earlier failed write left only in memory reaches the
        // file with the next write that succeeds.
        snapshot = values_;
    }
    return save(snapshot);
}

bool Defaults::remove(std::string_view key) {
    std::lock_guard writing(writeLock_);
    Json snapshot;
    {
        std::lock_guard guard(lock_);
        // Nothing was stored under the key, so the file is not rewritten.
        if (values_.erase(std::string(key)) == 0)
            return true;
        snapshot = values_;
    }
    return save(snapshot);
}

bool Defaults::change(const std::vector<Change>& changes) {
    std::lock_guard writing(writeLock_);
    std::vector<Change> before; // what the keys held, to take the changes back
    Json snapshot;
    {
        std::lock_guard guard(lock_);
        for (const auto& [key, value] : changes) {
            const auto found = values_.find(key);
            // One entry per change, even for a repeated key: with a = 0, setting a to 1 and then 2
            // records 0 and then 1.
            before.emplace_back(key, found == values_.end() ? std::nullopt : std::optional<Json>(*found));
            if (value)
                values_[key] = *value;
            else
                values_.erase(key);
        }
        snapshot = values_;
    }
    // lock_ is free during the write, so readers can see the new values before a failure takes
    // them back.
    if (save(snapshot))
        return true;
    // No other writer ran meanwhile (`writeLock_`): the keys hold these changes still.
    std::lock_guard guard(lock_);
    // Backwards, so a repeated key ends at its oldest value: in the example above a goes to 1,
    // then 0. Forwards it would end at 1.
    for (auto it = before.rbegin(); it != before.rend(); ++it) {
        if (it->second)
            values_[it->first] = *it->second;
        else
            values_.erase(it->first);
    }
    return false;
}

// Works on the caller's copy and so needs no lock_; callers hold writeLock_, which keeps an older
// copy from landing after a newer one.
bool Defaults::save(const Json& values) const {
    if (keepFile_)
        return false; // a file that could not be moved aside is never written over (said at start)
    if (file_.empty()) {
        Log::warn("settings: not saved - no folder for them (neither XDG_CONFIG_HOME nor a home folder)");
        return false;
    }
    const std::string text = values.dump(2) + "\n";
    // The two calls report in opposite senses: the first yields true on failure, the second on
    // success. The file is not attempted when its folder could not be made.
    if (makePrivateFolders(file_.parent_path()) || !writeFileAtomically(file_, view(text))) {
        Log::warn("settings: could not write " + Log::escaped(file_.string()));
        return false;
    }
    return true;
}

} // namespace vantrel
