/*
 * Turns facts gathered elsewhere into an offer for one printer, one kind of screen line and a few
 * yes-or-no answers, keeping no state. `decide` yields the offer kind that `offered` and
 * `signature` take further, and two such signatures meet in `clearFailure`. In `decide` and `kind`
 * the order of the tests is the rule: the first that applies wins.
 */
#include "Updates/FwOffer.h"

#include "Base/Ascii.h"
#include "Updates/FwUi.h"
#include "Updates/FwVersion.h"

namespace vantrel::FwOffer {

std::string_view name(FwOfferKind kind) {
    switch (kind) {
    case FwOfferKind::unknown:
        return "unknown";
    case FwOfferKind::upToDate:
        return "upToDate";
    case FwOfferKind::network:
        return "network";
    case FwOfferKind::cableOnce:
        return "cableOnce";
    case FwOfferKind::cableOnly:
        return "cableOnly";
    }
    return "unknown";
}

FwOfferKind decide(const std::optional<FwManifest>& release, const std::optional<BoardInfo>& network,
                   const std::optional<BoardInfo>& cable, const std::optional<std::string>& rolledBack,
                   bool channelEmpty) {
    // A network record with `viaRemote` set is passed over, so the cable record decides if there
    // is one. The pointer aims into the caller's optionals and holds only during this call.
    const BoardInfo* record = network && !network->viaRemote ? &*network : cable ? &*cable : nullptr;
    if (!record || !FwVersion::isValid(record->firmware))
        return FwOfferKind::unknown;
    if (!release)
        return channelEmpty ? FwOfferKind::upToDate : FwOfferKind::unknown;
    if (FwChannels::forVersion(record->firmware) != release->channel)
        return FwOfferKind::unknown;
    // A failed comparison counts as unknown here but as up to date below. A release 1.9.0 is under
    // 2.0.0, so even a printer on 1.8.0 gets unknown.
    const auto aboveMin = FwVersion::compare(release->version, minFirmware);
    if (!aboveMin || *aboveMin < 0)
        return FwOfferKind::unknown;
    const auto newer = FwVersion::compare(release->version, record->firmware);
    if (!newer || *newer <= 0)
        return FwOfferKind::upToDate;
    if (record->proto <= 0)
        return FwOfferKind::cableOnce;
    if (record->cableOnly())
        return FwOfferKind::cableOnly;
    // The texts must be equal, so a later release is offered over the network again.
    if (rolledBack && *rolledBack == release->version)
        return FwOfferKind::cableOnly;
    return FwOfferKind::network;
}

bool offered(FwOfferKind kind) {
    return kind == FwOfferKind::network || kind == FwOfferKind::cableOnce || kind == FwOfferKind::cableOnly;
}

FwLineKind kind(const LineFacts& f) {
    if (f.busy)
        return FwLineKind::progress;
    if (f.otherUpdating)
        return FwLineKind::otherUpdating;
    if (f.checking)
        return FwLineKind::checkingRelease;
    if (f.done && !f.offered)
        return FwLineKind::done;
    if (f.copied)
        return FwLineKind::copied;
    if (f.failed)
        return FwLineKind::failed;
    // An offer without a known manifest falls through to the tests below and may end as plain.
    if (f.offered && f.manifestKnown)
        return FwLineKind::offered;
    if (f.upToDate)
        return FwLineKind::upToDate;
    if (f.driveFound && f.manifestKnown)
        return FwLineKind::driveFound;
    return FwLineKind::plain;
}

bool checkFailedApplies(FwLineKind kind) {
    return kind == FwLineKind::offered || kind == FwLineKind::upToDate || kind == FwLineKind::plain;
}

bool clearFailure(bool failed, bool manualCheckSucceeded, std::string_view sigAtFailure,
                  std::string_view sigNow) {
    if (!failed)
        return false;
    return manualCheckSucceeded || sigAtFailure != sigNow;
}

std::string signature(std::string_view serial, std::string_view printerVersion, FwOfferKind offer) {
    // Upper-casing the serial keeps a mere change of case from looking like a new situation and
    // clearing a failure.
    return asciiUpper(serial) + "|" + std::string(printerVersion) + "|" + std::string(name(offer));
}

bool refreshVisible(const std::optional<BoardInfo>& record, const FwUi& ui) {
    if (ui.running())
        return false;
    return !record || !record->updating();
}

} // namespace vantrel::FwOffer
