// Notices in the support log when a printer started again between two looks.
//
// Each status record that arrives (over the network, the cable or the relay) is
// handed in with its serial and uptime; when the uptime fell behind the wall clock
// by more than `slackS`, the printer must have restarted, and one warning is logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace vantrel {

namespace PrinterRestarts {

// How far the uptime may fall behind the wall clock before a restart is assumed.
inline constexpr double slackS = 20.0;

// Compares the uptime with the printer's last reading and stores the new one.
// Returns true when a restart was detected (and logged). An empty serial or an
// uptime below 1 s is ignored and leaves the stored reading as it was.
bool observe(std::string_view serial, std::int64_t uptimeSeconds, std::chrono::system_clock::time_point now);

// Forgets every reading.
void reset();

} // namespace PrinterRestarts

} // namespace vantrel
