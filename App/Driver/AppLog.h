// The app's log writer behind the core's Log sink: one file a day in the logs folder,
// "vantrel-yyyyMMdd.log" (local date), each line "yyyy-MM-dd HH:mm:ss.SSS L message" in local
// time, and live listeners (the log screen).
//
// Each line opens the day's file (0600, created when missing), appends and closes it, so the
// files can be read, packed or removed at any time. A line that cannot be written is lost;
// listeners still get it. `write` may be called from any thread: one lock serialises the
// files and guards the listeners, which are called after it is released, on the logging
// thread, so a listener may log itself. Messages are written as they come: whoever puts
// outside text into one escapes it first (Log::escaped).
#pragma once

#include "Runtime/Clock.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vantrel {

class AppLog {
public:
    using Listener = std::function<void(const std::string& line)>;

    static constexpr std::int64_t keepMs = 1209600000; // 14 days

    // `clock` gives the wall time (Clock::current() when none).
    explicit AppLog(std::filesystem::path folder, std::shared_ptr<Clock> clock = nullptr);

    const std::filesystem::path& folder() const { return folder_; }
    // The file of the local day that holds `wallMs`.
    std::filesystem::path fileFor(std::int64_t wallMs) const;
    // "yyyy-MM-dd HH:mm:ss.SSS" in local time.
    static std::string timeStamp(std::int64_t wallMs);

    void write(char level, const std::string& message);
    // Makes this writer the process's log sink (replacing any other); it must outlive that.
    void install();

    // Returns the listener's id for `removeListener`.
    std::uint64_t addListener(Listener listener);
    void removeListener(std::uint64_t id);
    std::size_t listenerCount() const;

    // The wall time this writer stamps lines with (its clock's).
    std::int64_t nowMs() const;

    // Removes every entry of the folder (files and folders, whatever their names) last
    // modified more than 14 days ago; entries whose date cannot be read stay.
    void removeOld() const;

private:
    const std::filesystem::path folder_;
    const std::shared_ptr<Clock> clock_;
    mutable std::mutex lock_;
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t nextId_ = 1;
};

} // namespace vantrel
