#include "Platform/Defaults.h"

#include "Base/Log.h"
#include "Base/PrivateFolders.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace {

std::filesystem::path configHome() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return xdg;
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".config";
    return "/";
}

// A number at the start of `text` (after blanks), as a defaults database reads one; 0 when none.
double parseNumber(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    double value = std::strtod(start, &end);
    return end == start || !std::isfinite(value) ? 0 : value;
}

} // namespace

std::filesystem::path Defaults::standardFile() {
    return configHome() / "kel-vantrel" / "defaults.json";
}

std::shared_ptr<Defaults> Defaults::standard() {
    static const auto shared = std::make_shared<Defaults>(standardFile());
    return shared;
}

Defaults::Defaults(std::filesystem::path file) : file_(std::move(file)) {
    std::ifstream in(file_, std::ios::binary);
    if (!in)
        return;
    std::stringstream text;
    text << in.rdbuf();
    if (auto parsed = tryParseJson(text.str(), {.maxDepth = 16, .maxBytes = 4 << 20});
        parsed && parsed->is_object())
        values_ = std::move(*parsed);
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
    return *found;
}

double Defaults::doubleValue(std::string_view key) const {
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
    if (value->is_number())
        return cutToInteger(*value);
    double number = doubleValue(key);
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
        for (auto& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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
    if (value->is_number())
        return value->dump();
    return {};
}

void Defaults::set(std::string_view key, Json value) {
    // One writer at a time, from the change to the rename, so the file ends with the newest values.
    std::lock_guard writing(writeLock_);
    Json snapshot;
    {
        std::lock_guard guard(lock_);
        values_[std::string(key)] = std::move(value);
        snapshot = values_;
    }
    save(snapshot);
}

void Defaults::remove(std::string_view key) {
    std::lock_guard writing(writeLock_);
    Json snapshot;
    {
        std::lock_guard guard(lock_);
        if (values_.erase(std::string(key)) == 0)
            return;
        snapshot = values_;
    }
    save(snapshot);
}

void Defaults::save(const Json& values) const {
    const std::string text = values.dump(2) + "\n";
    auto temp = file_;
    temp += ".new";
    bool ok = !makePrivateFolders(file_.parent_path());
    if (ok) {
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        ok = fd >= 0;
        if (ok) {
            std::size_t done = 0;
            while (ok && done < text.size()) {
                ssize_t n = ::write(fd, text.data() + done, text.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                ok = n > 0;
                if (ok)
                    done += static_cast<std::size_t>(n);
            }
            ok = (::fsync(fd) == 0) && ok;
            ok = (::close(fd) == 0) && ok;
        }
        ok = ok && ::rename(temp.c_str(), file_.c_str()) == 0;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        Log::warn("settings: could not write " + Log::escaped(file_.string()));
    }
}

} // namespace vantrel
