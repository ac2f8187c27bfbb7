// What the required-update sheet shows, from the firmware manager's facts: a pure rule, so
// every row is tested without a display (FwForceView draws it).
#pragma once

#include "Status/BoardInfo.h"
#include "Updates/FwManifest.h"
#include "Updates/FwUi.h"

#include <optional>
#include <string>

namespace vantrel {

class FwManager;

struct FwSheetFacts {
    FwUi ui;
    bool waiting = false;              // an update of this release is armed for this printer
    std::string printerVersion;        // what the printer runs ("" when unknown)
    std::optional<FwManifest> release; // the release for the known version
    std::optional<BoardInfo> record;   // the printer's record (network, else cable)
    std::string chosenSerial;
    std::string name; // the printer's display name

    static FwSheetFacts of(const FwManager& fw, const std::string& name);
};

struct FwSheetLook {
    std::string title;
    std::string body;
    std::optional<std::string> status;
    std::optional<int> progress; // whole percent; negative: a bar without a known amount
    bool error = false;
    std::optional<std::string> button;

    bool operator==(const FwSheetLook&) const = default;
};

FwSheetLook deriveSheet(const FwSheetFacts& facts);

} // namespace vantrel
