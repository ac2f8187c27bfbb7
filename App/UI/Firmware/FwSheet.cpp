/*
 * Decides what the required-update sheet says and whether it offers a button. FwSheetFacts::of
 * takes a snapshot of the manager, and deriveSheet turns it into a look without asking the manager
 * for more state. The first matching case wins: a running update, one reported by the printer, a
 * waiting one, a failure, then the plain offer.
 */
#include "Firmware/FwSheet.h"

#include "Base/Ascii.h"
#include "Text/L10n.h"
#include "Updates/FwManager.h"

namespace vantrel {

FwSheetFacts FwSheetFacts::of(const FwManager& fw, const std::string& name) {
    FwSheetFacts f;
    f.ui = fw.ui().get();
    f.waiting = fw.waiting();
    f.printerVersion = fw.printerVersion();
    f.release = fw.release();
    // The cable record is used only when there is no network record.
    const auto net = fw.network();
    f.record = net ? net : fw.cable();
    f.chosenSerial = fw.chosenSerial();
    f.name = name;
    return f;
}

FwSheetLook deriveSheet(const FwSheetFacts& f) {
    FwSheetLook look;
    look.title = L10n::t("fw.force.title");
    look.body =
        L10n::t("fw.force.body", f.name, f.printerVersion.empty() ? std::string("?") : f.printerVersion,
                f.release ? f.release->version : std::string("?"));
    const std::string pct = std::to_string(f.ui.pct);
    // Running comes first, so live progress hides an older waiting or failed state. These looks
    // carry no button, so the sheet offers no second start.
    if (f.ui.running()) {
        switch (f.ui.phase) {
        case FwPhase::downloading:
            look.status = L10n::t("fw.downloading", pct);
            look.progress = f.ui.pct;
            break;
        case FwPhase::checking:
            look.status = L10n::t("fw.checking");
            look.progress = -1;
            break;
        case FwPhase::uploading:
            look.status = L10n::t("fw.uploading", pct);
            look.progress = f.ui.pct;
            break;
        case FwPhase::verifying:
            look.status = L10n::t("fw.verifying");
            look.progress = -1;
            break;
        case FwPhase::copying:
            look.status = L10n::t("fw.copying", pct);
            look.progress = f.ui.pct;
            break;
        // Any other running phase reads as restarting, with no known amount.
        default:
            look.status = L10n::t("fw.restarting");
            look.progress = -1;
            break;
        }
        return look;
    }
    if (f.record && f.record->updating()) {
        look.status = L10n::t("fw.force.other");
        return look;
    }
    if (f.waiting) {
        look.status = L10n::t("fw.force.waiting");
        return look;
    }
    // A failure counts only for the chosen printer, ignoring ASCII case: "ab12" matches "AB12".
    // With another printer chosen, the sheet offers the normal update instead.
    if (asciiUpper(f.ui.serial) == asciiUpper(f.chosenSerial) && f.ui.phase == FwPhase::failed) {
        look.status = FwManager::errorText(f.ui);
        look.error = true;
        look.button = L10n::t("fw.force.retry");
        return look;
    }
    look.button = L10n::t("fw.force.update");
    return look;
}

} // namespace vantrel
