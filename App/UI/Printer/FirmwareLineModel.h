// The "Firmware" row of the printer card, Qt-free: from a snapshot of the firmware manager (its
// state, offer, known release, update drive and route) and the printer's status record, the text,
// its colour, whether it may run long, at most one button and whether the check button shows.
// The row decides nothing about firmware: the buttons hand the choice back to the screen, and
// Cancel goes through the manager's gate, so a cancel and the download's end are decided once.
#pragma once

#include "Driver/PrintersFace.h"
#include "Status/BoardInfo.h"
#include "Text/Palette.h"
#include "Updates/CancelGate.h"
#include "Updates/FwManifest.h"
#include "Updates/FwOffer.h"
#include "Updates/FwUi.h"

#include <functional>
#include <optional>
#include <string>

namespace vantrel {
class FwManager;
} // namespace vantrel

namespace vantrel::FirmwareLineModel {

// What the row reads of the manager, taken at once on the main actor.
struct Facts {
    std::optional<BoardInfo> b; // the printer's status record as the card got it
    FwUi ui;                    // the manager's published state
    std::string serial;         // the chosen serial
    std::optional<FwManifest> release;
    FwOfferKind offer = FwOfferKind::unknown;
    std::string lastVersion;               // the last version seen for `serial`
    std::string via;                       // "usb", "wifi" or empty
    std::optional<std::string> driveLabel; // a mounted update drive's label
    bool canCancel = false;                // the store says downloading and the gate is still open
};

Facts snapshot(FwManager& fw, PrintersFace printers, const std::optional<BoardInfo>& b);

enum class Action { cancel, update, steps, copy };

struct Button {
    std::string title;
    Action action{};
    bool operator==(const Button&) const = default;
};

struct Description {
    std::string text;
    Palette::Argb color = 0;
    bool longText = false;
    std::optional<Button> button;
    bool operator==(const Description&) const = default;
};

struct Line {
    FwLineKind kind = FwLineKind::plain;
    Description d;
    bool checkButton = false; // the "⟳" button shows
    bool checkEnabled = false;
};

std::optional<Button> offerButton(const Facts& f, FwOfferKind offer,
                                  const std::optional<FwManifest>& release);
Description describe(const Facts& f, FwLineKind kind, FwOfferKind offer, const std::string& version,
                     const std::optional<FwManifest>& release);
Line line(const Facts& f);

// The Cancel button's action: nothing unless the store still says downloading; then the gate is
// cancelled and, only when that wins against the download's end, the update task too. True when it
// cancelled.
bool cancel(const std::function<FwPhase()>& storePhase, CancelGate& gate,
            const std::function<void()>& cancelTask);

} // namespace vantrel::FirmwareLineModel
