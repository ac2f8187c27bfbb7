// Installs a clock for one scope, mostly in tests.
#pragma once

#include "Runtime/Clock.h"

#include <memory>
#include <utility>

namespace vantrel {

// Makes `clock` the process's clock until the override is destroyed, then puts the
// previous one back.
class ClockOverride {
public:
    explicit ClockOverride(std::shared_ptr<Clock> clock) : previous_(Clock::install(std::move(clock))) {}
    ~ClockOverride() { Clock::install(std::move(previous_)); }
    ClockOverride(const ClockOverride&) = delete;
    ClockOverride& operator=(const ClockOverride&) = delete;

private:
    std::shared_ptr<Clock> previous_;
};

} // namespace vantrel
