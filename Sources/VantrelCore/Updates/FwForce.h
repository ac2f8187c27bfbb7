// When a printer's firmware update is required before it prints again, and the
// text forms of the small lists and maps the firmware manager keeps in the
// defaults. Pure rules, no state.
//
// Key list: entries separated by line feeds. Key map: "KEY=value" lines sorted by
// key, keys in upper case, no line feed after the last line.
#pragma once

#include "Updates/FwManifest.h"
#include "Updates/FwOffer.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::FwForce {

// The message key of a job that waits for its printer's firmware update.
inline constexpr const char* jobKey = "job.fwneeded";

struct Facts {
    bool hasPrinter = false;
    bool updating = false;       // an update runs
    bool releaseChecked = false; // a release check has ended since launch
    std::optional<FwManifest> release;
    bool printerSeen = false; // the printer has a status record
    FwOfferKind offer = FwOfferKind::unknown;
    bool wentBackOnThisPrinter = false; // went back from, or refused, this release here
    bool fileInHand = false;            // the image was fetched and verified ahead
    bool fileUnobtainable = false;      // fetching it ahead failed
};

// True: required; false: not; none: not decided yet (keep the current hold).
std::optional<bool> decide(const Facts& facts);
// The serial whose jobs are held from now on (empty: none).
std::string held(std::optional<bool> decision, const std::string& printer, const std::string& heldNow);
// The printer refused the release in a way that ends the requirement.
bool refused(std::string_view key);
// Drops entries equal to `key` ignoring case, appends it, keeps the last `cap`.
std::vector<std::string> remember(std::vector<std::string> keys, const std::string& key, std::size_t cap);
std::vector<std::string> keysOf(std::string_view text);
std::map<std::string, std::string> mapOf(std::string_view text);
std::string textOf(const std::map<std::string, std::string>& map);

} // namespace vantrel::FwForce
