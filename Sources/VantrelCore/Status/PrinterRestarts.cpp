#include "Status/PrinterRestarts.h"

#include "Base/Ascii.h"
#include "Base/Log.h"

#include <ctime>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vantrel::PrinterRestarts {

namespace {

using Clock = std::chrono::system_clock;

struct Reading {
    std::int64_t up;
    Clock::time_point at;
};

std::mutex lock;
std::map<std::string, Reading, std::less<>> last;

std::int64_t epochSeconds(Clock::time_point time) {
    return std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
}

// "HH:mm:ss" in the local time zone, for whole seconds since 1970.
std::string localClock(std::int64_t epoch) {
    auto seconds = static_cast<std::time_t>(epoch);
    tzset(); // follow a time zone that changed while the app runs
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return "??:??:??";
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

} // namespace

bool observe(std::string_view serial, std::int64_t uptimeSeconds, Clock::time_point now) {
    if (serial.empty() || uptimeSeconds < 1)
        return false;
    std::string key = asciiUpper(serial);

    std::optional<Reading> before;
    {
        std::lock_guard guard(lock);
        if (auto it = last.find(key); it != last.end())
            before = it->second;
        last[key] = Reading{uptimeSeconds, now};
    }
    if (!before)
        return false;

    double elapsed = std::chrono::duration<double>(now - before->at).count();
    if (!(elapsed + static_cast<double>(before->up) > slackS + static_cast<double>(uptimeSeconds)))
        return false;

    // Whole seconds: the uptime is whole, so this is the start time cut to the second.
    std::int64_t startedAt = epochSeconds(now) - uptimeSeconds;
    Log::warn(fmt::format("printer {} restarted at about {} (running {} s now, {} s at {})",
                          Log::escaped(serial), localClock(startedAt), uptimeSeconds, before->up,
                          localClock(epochSeconds(before->at))));
    return true;
}

void reset() {
    std::lock_guard guard(lock);
    last.clear();
}

} // namespace vantrel::PrinterRestarts
