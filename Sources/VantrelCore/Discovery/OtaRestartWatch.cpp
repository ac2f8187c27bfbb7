/*
 * Remembers when an update was last seen in progress and uses that moment to choose between the
 * after-update and offline states once records stop coming.
 */
#include "Discovery/OtaRestartWatch.h"

#include <time.h>

namespace vantrel {

namespace {

std::int64_t uptimeMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec) / 1'000'000;
}

} // namespace

OtaRestartWatch::OtaRestartWatch(std::function<std::int64_t()> now)
    : now_(now ? std::move(now) : std::function<std::int64_t()>(uptimeMs)) {}

MachineState OtaRestartWatch::publish(const std::optional<BoardInfo>& record) {
    std::lock_guard guard(lock_);
    if (record) {
        // Each record with `ota` of 1 or more restarts the window; any other record ends it, so a
        // later silence shows as offline at once.
        if (record->ota && *record->ota >= 1)
            seen_ = now_();
        else
            seen_.reset();
        return MachineState::from(*record);
    }
    // Last seen at 1,000 ms, silence at 150,999 still gives the after-update state and at 151,000
    // gives offline.
    if (seen_ && now_() - *seen_ < windowMs)
        return MachineState::afterUpdate();
    return MachineState::offline();
}

void OtaRestartWatch::reset() {
    std::lock_guard guard(lock_);
    seen_.reset();
}

} // namespace vantrel
