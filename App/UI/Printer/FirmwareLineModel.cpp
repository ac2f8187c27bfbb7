/*
 * Works out the words, colour and buttons of the firmware row without drawing anything. `snapshot`
 * copies what the manager and the driver know into one `Facts`, and `line` works from that copy
 * alone: it boils it down to yes or no facts, lets `FwOffer::kind` choose one kind and has
 * `describe` word it. A failed release check and then the remote case are laid over the result, so
 * the later step wins. `cancel` stands apart and asks for the live phase instead of a snapshot.
 */
#include "Printer/FirmwareLineModel.h"

#include "Driver/PrintersFace.h"
#include "Status/MachineState.h"
#include "Text/Bidi.h"
#include "Text/L10n.h"
#include "Updates/FwManager.h"

namespace vantrel::FirmwareLineModel {

namespace {

constexpr Palette::Argb ink = 0xFF2A2A2A;
constexpr const char* arrow = " \u2192 ";
constexpr const char* wideDot = "  \u00B7  ";
constexpr const char* dot = " \u00B7 ";

std::string upper(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The dot is part of the result, so callers simply append it; with any other route nothing is
// added, not even the dot.
std::string route(const Facts& f) {
    if (f.via == "usb")
        return dot + L10n::t("fw.via.usb");
    if (f.via == "wifi")
        return dot + L10n::t("fw.via.wifi");
    return {};
}

// The default words every remaining phase as a restart, so this is only right while an update
// runs; `describe` calls it for the progress kind alone.
std::string progressText(const Facts& f) {
    switch (f.ui.phase) {
    case FwPhase::downloading:
        return L10n::t("fw.downloading", f.ui.pct);
    case FwPhase::checking:
        return L10n::t("fw.checking") + route(f);
    case FwPhase::uploading:
        return L10n::t("fw.uploading", f.ui.pct) + route(f);
    case FwPhase::verifying:
        return L10n::t("fw.verifying") + route(f);
    case FwPhase::copying:
        return L10n::t("fw.copying", f.ui.pct);
    default:
        return L10n::t("fw.restarting") + route(f);
    }
}

std::string stateText(const BoardInfo& b) {
    const MachineState state = MachineState::from(b);
    return state.arg ? L10n::t(state.key(), *state.arg) : L10n::t(state.key());
}

} // namespace

Facts snapshot(FwManager& fw, PrintersFace printers, const std::optional<BoardInfo>& b) {
    Facts f;
    f.b = b;
    f.ui = fw.ui().get();
    f.serial = printers.chosenSerial();
    // The release is looked up by the version the manager knows of, and stays empty when there is
    // none to be found.
    f.release = fw.store().ui().manifestFor(fw.knownVersion());
    f.offer = fw.offer();
    // Needs `f.serial`, so the chosen serial is read before it.
    f.lastVersion = fw.lastVersion(f.serial);
    f.via = fw.via().get();
    if (const auto& drive = fw.drive().get())
        f.driveLabel = drive->label;
    f.canCancel = fw.canCancel();
    return f;
}

std::optional<Button> offerButton(const Facts& f, FwOfferKind offer,
                                  const std::optional<FwManifest>& release) {
    // Each action hands a release on, so without one there is no button, whatever the offer.
    if (!release)
        return std::nullopt;
    // An update also needs the board record, which is passed to the callback with the release.
    const auto update = [&]() -> std::optional<Button> {
        if (!f.b)
            return std::nullopt;
        return Button{L10n::t("fw.update"), Action::update};
    };
    // A drive that is present turns every offer except a network one into a copy. `cableOnly`
    // gives the copy button with a drive and the steps button without.
    if (f.driveLabel)
        return offer == FwOfferKind::network ? update() : Button{L10n::t("fw.drive.copy"), Action::copy};
    if (offer == FwOfferKind::cableOnce || offer == FwOfferKind::cableOnly)
        return Button{L10n::t("fw.how"), Action::steps};
    if (offer == FwOfferKind::network)
        return update();
    return std::nullopt;
}

Description describe(const Facts& f, FwLineKind kind, FwOfferKind offer, const std::string& version,
                     const std::optional<FwManifest>& release) {
    Description d;
    switch (kind) {
    case FwLineKind::progress:
        d = {progressText(f), Palette::info, false, std::nullopt};
        // A running update can pass the point where it may be stopped; the button then goes while
        // the progress text stays.
        if (f.canCancel)
            d.button = Button{L10n::t("fw.cancel"), Action::cancel};
        break;
    case FwLineKind::otherUpdating:
        d = {f.b ? stateText(*f.b) : std::string(), Palette::info, false, std::nullopt};
        break;
    case FwLineKind::checkingRelease:
        d = {L10n::t("fw.checking.release"), Palette::info, false, std::nullopt};
        break;
    case FwLineKind::done:
        d = {L10n::t("fw.done", f.ui.doneVersion), Palette::good, false, std::nullopt};
        break;
    case FwLineKind::copied:
        d = {L10n::t("fw.copied"), Palette::good, true, std::nullopt};
        break;
    case FwLineKind::failed:
        // The offer's button stays beside the error, so the same way can be tried again.
        d = {FwManager::errorText(f.ui), Palette::bad, true, offerButton(f, offer, release)};
        break;
    case FwLineKind::offered: {
        // Version "1.2.0" with release "1.3.0" reads "1.2.0 → 1.3.0". The cable hint makes the
        // text long, so `cable` also serves as the long text flag. With a drive present the hint
        // is left out, as the button offers the copy instead.
        std::string text = version + arrow + (release ? release->version : std::string());
        bool cable = false;
        if (!f.driveLabel && offer == FwOfferKind::cableOnce) {
            text += wideDot + L10n::t("fw.cable.once");
            cable = true;
        } else if (!f.driveLabel && offer == FwOfferKind::cableOnly) {
            text += wideDot + L10n::t("fw.cable.only");
            cable = true;
        }
        d = {text, Palette::deep, cable, offerButton(f, offer, release)};
        break;
    }
    case FwLineKind::upToDate:
        d = {version + "  \u2713", ink, false, std::nullopt};
        break;
    case FwLineKind::driveFound:
        // The drive's label comes from outside and may run in either direction; isolated, it
        // cannot reorder the words around it.
        d = {L10n::t("fw.drive.found", Bidi::isolate(f.driveLabel.value_or(""))), ink, true,
             offerButton(f, offer, release)};
        break;
    case FwLineKind::plain:
        d = {version.empty() ? std::string("\u2013") : version, ink, false, std::nullopt};
        break;
    }
    return d;
}

Line line(const Facts& f) {
    // Without a board record the last version noted for this serial stands in; it may be empty.
    const std::string version = f.b ? f.b->firmware : f.lastVersion;
    const bool running = f.ui.running();
    // A finished update belongs to the printer it ran for. When another one is chosen, its done,
    // copied or failed phase counts as idle; a running update is shown whichever printer is
    // chosen.
    const FwPhase phase = running || upper(f.ui.serial) == upper(f.serial) ? f.ui.phase : FwPhase::idle;
    // A missing value, 0 and 4 do not count as updating; 1, 2 and 3 do.
    const bool otherUpdating = f.b && f.b->ota && *f.b->ota >= 1 && *f.b->ota <= 3;
    const bool offered = FwOffer::offered(f.offer);

    FwOffer::LineFacts facts;
    facts.busy = running;
    facts.otherUpdating = otherUpdating;
    facts.checking = f.ui.checking;
    facts.done = phase == FwPhase::done;
    facts.copied = phase == FwPhase::copied;
    facts.failed = phase == FwPhase::failed;
    facts.offered = offered;
    facts.manifestKnown = f.release.has_value();
    facts.upToDate = f.offer == FwOfferKind::upToDate;
    facts.driveFound = f.driveLabel.has_value();

    Line out;
    out.kind = FwOffer::kind(facts);
    out.d = describe(f, out.kind, f.offer, version, f.release);

    // The text is built anew from the versions, so a cable hint is dropped, while the button from
    // `describe` stays. An empty version leaves the failure words alone, without a leading dot.
    if (f.ui.checkFailed && FwOffer::checkFailedApplies(out.kind)) {
        const std::string base = out.kind == FwLineKind::offered
                                     ? version + arrow + (f.release ? f.release->version : std::string())
                                     : version;
        out.d.text = base.empty() ? L10n::t("fw.check.failed") : base + wideDot + L10n::t("fw.check.failed");
        out.d.color = Palette::bad;
        out.d.longText = true;
    }
    // Comes last because it replaces the whole description: through the relay the row shows only
    // the version or a dash, with no button and no failed check.
    const bool viaRemote = f.b && f.b->viaRemote;
    if (viaRemote)
        out.d = {version.empty() ? std::string("\u2013") : version, ink, false, std::nullopt};

    // The check button is hidden while an update runs, but only greyed during a release check, so
    // the row does not shift for that.
    out.checkButton = !viaRemote && !running && !otherUpdating;
    out.checkEnabled = !f.ui.checking;
    return out;
}

// Returns true only if the gate agreed. The gate is asked only during the download, and the task
// is cancelled only after the gate has said yes; a refusal leaves the task running.
bool cancel(const std::function<FwPhase()>& storePhase, CancelGate& gate,
            const std::function<void()>& cancelTask) {
    if (storePhase() != FwPhase::downloading)
        return false;
    if (!gate.cancel())
        return false;
    if (cancelTask)
        cancelTask();
    return true;
}

} // namespace vantrel::FirmwareLineModel
