// What firmware update can be offered for one printer, and what the printer
// screen's firmware line shows: pure rules over facts others gather.
#pragma once

#include "Status/BoardInfo.h"
#include "Updates/FwManifest.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

enum class FwOfferKind { unknown, upToDate, network, cableOnce, cableOnly };

enum class FwLineKind {
    progress,
    otherUpdating,
    checkingRelease,
    done,
    copied,
    failed,
    offered,
    upToDate,
    driveFound,
    plain
};

struct FwUi;

namespace FwOffer {

// No release below this version is ever offered.
inline constexpr const char* minFirmware = "2.0.0";

// "unknown", "upToDate", "network", "cableOnce", "cableOnly".
std::string_view name(FwOfferKind kind);

// The offer from the release known for the printer's channel, its network record
// (one reached through the relay is never used), its cable record, the release
// after which it went back to its old firmware, and whether its channel is empty.
FwOfferKind decide(const std::optional<FwManifest>& release, const std::optional<BoardInfo>& network,
                   const std::optional<BoardInfo>& cable, const std::optional<std::string>& rolledBack,
                   bool channelEmpty);

bool offered(FwOfferKind kind);

struct LineFacts {
    bool busy = false;          // an update or copy runs
    bool otherUpdating = false; // the printer reports an update of its own
    bool checking = false;      // a release check runs
    bool done = false;
    bool copied = false;
    bool failed = false;
    bool offered = false;
    bool manifestKnown = false;
    bool upToDate = false;
    bool driveFound = false;
};
FwLineKind kind(const LineFacts& facts);

// Whether a failed release check concerns a line of this kind.
bool checkFailedApplies(FwLineKind kind);
// Whether a shown update failure is to be cleared.
bool clearFailure(bool failed, bool manualCheckSucceeded, std::string_view sigAtFailure,
                  std::string_view sigNow);
// "SERIAL|version|offer": tells later whether the printer's situation changed.
std::string signature(std::string_view serial, std::string_view printerVersion, FwOfferKind offer);
// Whether the control that checks for releases by hand shows now.
bool refreshVisible(const std::optional<BoardInfo>& record, const FwUi& ui);

} // namespace FwOffer

} // namespace vantrel
