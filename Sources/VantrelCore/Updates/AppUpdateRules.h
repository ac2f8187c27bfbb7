// The pure decisions of the app's self-update: whether a release is installed now, later, or
// no more; whether a release changes nothing outside the app; whether a repair install of the
// same version is wanted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct AppManifest;

namespace AppUpdateRules {

// How many automatic installs of one version are started before the rules give up on it.
inline constexpr int maxAttempts = 2;

enum class Gate {
    nothing, // no install is due
    gaveUp,  // a newer release exists, but its installs were started maxAttempts times already
    wait,    // an install is due, once the computer is idle
    install, // install now
};

// The first rule that applies: no manifest, or a version that does not parse (either side):
// nothing; an older release: nothing; the same version without `repair`: nothing; then (newer,
// or the same with `repair`) gaveUp from maxAttempts attempts on, install when idle, else wait.
Gate gate(const std::string& current, const std::optional<AppManifest>& manifest, std::int64_t attempts,
          bool idle, bool repair);

// Whether a release changes only the app, judged from the fingerprints of the parts installed
// outside it: both given, and after trimming white space at both ends equal, the installed one
// at least 64 bytes long.
bool appOnly(const std::optional<std::string>& installed, const std::optional<std::string>& incoming);

// Whether the office suite that comes with the app cannot run here, so that installing the same
// version again is wanted: `bundled` lists the processors (ELF e_machine) its program is built
// for; none means no suite of the app's own (the system's is used), never a repair; an empty
// list is a suite for no processor at all.
bool officeRepair(const std::optional<std::vector<std::uint16_t>>& bundled, std::uint16_t host);

} // namespace AppUpdateRules

} // namespace vantrel
