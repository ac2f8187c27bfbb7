// The names of what the firmware manager keeps in the defaults (FwManager.h tells what each holds).
#pragma once

namespace vantrel::FwManagerKeys {

constexpr const char* keyHeld = "fwHeld";
constexpr const char* keyArmed = "fwArmed";
constexpr const char* keyNotForced = "fwNotForced";
constexpr const char* keyRolledBack = "fwRolledBack";
constexpr const char* keyFailedRuns = "fwFailedRuns";

} // namespace vantrel::FwManagerKeys
