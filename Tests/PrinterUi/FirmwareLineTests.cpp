// The firmware line's rules over a snapshot of the manager: one row per situation the line must
// tell apart (progress of this or another printer's update, the printer's own update, offers by
// network, cable and drive, done, copied, failed, a failed release check, a printer behind the
// relay), and the Cancel race decided on a real CancelGate against the download's end.
#include "Printer/FirmwareLineModel.h"
#include "Text/L10n.h"

#include <atomic>
#include <barrier>
#include <gtest/gtest.h>
#include <thread>

namespace vantrel {
namespace {

using FirmwareLineModel::Action;
using FirmwareLineModel::Button;
using FirmwareLineModel::Facts;

// The board record, the facts and the update state in base() share this serial, so an update
// counts as this printer's own until a row puts another serial into f.ui.
constexpr const char* lineSerial = "A1B2C3D4E5F6";
// The colour expected when nothing calls for attention: a bare version, the tick of an up-to-date
// printer, a drive found.
constexpr Palette::Argb ink = 0xFF2A2A2A;

// Only the version is filled in; the line compares and prints versions, so the other manifest
// fields keep their defaults here.
FwManifest release(const std::string& version) {
    FwManifest m;
    m.version = version;
    return m;
}

BoardInfo board(const std::string& firmware) {
    BoardInfo b;
    b.serial = lineSerial;
    b.firmware = firmware;
    return b;
}

// A printer with a record on 2.3.1, no release, no drive, and the offer and phase at their
// defaults. Rows change only what their case needs, so a default that changes meaning shifts many
// rows at once.
Facts base() {
    Facts f;
    f.serial = lineSerial;
    f.b = board("2.3.1");
    f.ui.serial = lineSerial;
    return f;
}

// What a row expects. An empty text means the text is not compared for that row, and an empty
// button means the line offers no action; the check button is separate and can be present without
// one.
struct Want {
    FwLineKind kind;
    std::string text;
    Palette::Argb color;
    bool longText;
    std::optional<Action> button;
    bool checkButton;
};

// Texts are compared literally, so the language is set before any row is evaluated.
TEST(FirmwareLine, WhatTheLineShows) {
    L10n::shared().setLanguage("en");
    // Two spaces on either side of the dot separate the version part from a second message. The
    // route after a progress text has single spaces and is therefore spelled out in its rows.
    const std::string wide = "  \u00B7  ";
    struct Row {
        const char* what;
        std::function<void(Facts&)> set;
        Want want;
    };
    const std::vector<Row> rows = {
        {"downloading over the cable: no route, Cancel while the gate is open",
         [](Facts& f) {
             f.ui.phase = FwPhase::downloading;
             f.ui.pct = 37;
             // The route is set on purpose: a download does not run over it, so the expected text
             // stays "Downloading 37%", while the upload row with the same value ends in "USB
             // cable".
             f.via = "usb";
             f.canCancel = true;
         },
         {FwLineKind::progress, "Downloading 37%", Palette::info, false, Action::cancel, false}},
        {"download decided: no Cancel",
         [](Facts& f) {
             f.ui.phase = FwPhase::downloading;
             f.ui.pct = 100;
             // The phase is still downloading here, so the missing button shows that Cancel
             // follows canCancel and not the phase alone.
             f.canCancel = false;
         },
         {FwLineKind::progress, "Downloading 100%", Palette::info, false, std::nullopt, false}},
        {"uploading over the cable",
         [](Facts& f) {
             f.ui.phase = FwPhase::uploading;
             f.ui.pct = 12;
             f.via = "usb";
         },
         {FwLineKind::progress, "Updating 12% \u00B7 USB cable", Palette::info, false, std::nullopt, false}},
        {"verifying over Wi-Fi",
         [](Facts& f) {
             f.ui.phase = FwPhase::verifying;
             f.via = "wifi";
         },
         {FwLineKind::progress, "Verifying\u2026 \u00B7 Wi-Fi", Palette::info, false, std::nullopt, false}},
        {"copying onto the drive: no route",
         [](Facts& f) {
             f.ui.phase = FwPhase::copying;
             f.ui.pct = 50;
             // As with the download, a known route is left out of the text while copying to the
             // drive.
             f.via = "wifi";
         },
         {FwLineKind::progress, "Copying 50%", Palette::info, false, std::nullopt, false}},
        {"another printer's update runs: shown here too",
         [](Facts& f) {
             // A running update is shown even when its serial is not the shown printer's, and it
             // hides both this printer's version and the check button.
             f.ui.serial = "0000000000AA";
             f.ui.phase = FwPhase::restarting;
         },
         {FwLineKind::progress, "Restarting\u2026", Palette::info, false, std::nullopt, false}},
        {"another printer's finished update is not shown",
         [](Facts& f) {
             f.ui.serial = "0000000000AA";
             // The counterpart of the row above: once the other printer's update has ended, its
             // result and error stay off this line, which falls back to the plain version with the
             // check button.
             f.ui.phase = FwPhase::failed;
             f.ui.errorKey = "fw.err.timeout";
         },
         {FwLineKind::plain, "2.3.1", ink, false, std::nullopt, true}},
        {"the printer updates by itself",
         [](Facts& f) {
             f.b->ota = 2;
             f.b->otaPercent = 40;
             // A release with a network offer is present, yet no Update button may appear while
             // the printer is already updating itself. The text is compared after the loop.
             f.release = release("2.4.0");
             f.offer = FwOfferKind::network;
         },
         {FwLineKind::otherUpdating, "", Palette::info, false, std::nullopt, false}},
        {"cable once, no drive",
         [](Facts& f) {
             f.release = release("2.4.0");
             // Without a drive the only thing to offer is the instructions, so the action is steps
             // and the hint about the cable makes the text long.
             f.offer = FwOfferKind::cableOnce;
         },
         {FwLineKind::offered, "2.3.1 \u2192 2.4.0" + wide + "Update by cable once", Palette::deep, true,
          Action::steps, true}},
        {"cable only with a drive mounted: copy",
         [](Facts& f) {
             f.release = release("2.4.0");
             f.offer = FwOfferKind::cableOnly;
             // A mounted drive turns a cable offer into copy and drops the cable hint, which makes
             // the line short again.
             f.driveLabel = "VANTREL-FW";
         },
         {FwLineKind::offered, "2.3.1 \u2192 2.4.0", Palette::deep, false, Action::copy, true}},
        {"network offer with a drive: still Update",
         [](Facts& f) {
             f.release = release("2.4.0");
             f.offer = FwOfferKind::network;
             // The drive changes cable offers only; an update over the network keeps priority over
             // copying.
             f.driveLabel = "VANTREL-FW";
         },
         {FwLineKind::offered, "2.3.1 \u2192 2.4.0", Palette::deep, false, Action::update, true}},
        {"network offer without a status record: no button",
         [](Facts& f) {
             // With no record the old version comes from lastVersion, so the offer is still
             // readable, but there is no record to start an update from and the button goes away.
             f.b.reset();
             f.lastVersion = "2.3.1";
             f.release = release("2.4.0");
             f.offer = FwOfferKind::network;
         },
         {FwLineKind::offered, "2.3.1 \u2192 2.4.0", Palette::deep, false, std::nullopt, true}},
        {"up to date",
         [](Facts& f) {
             f.b = board("2.4.0");
             f.release = release("2.4.0");
             f.offer = FwOfferKind::upToDate;
         },
         {FwLineKind::upToDate, "2.4.0  \u2713", ink, false, std::nullopt, true}},
        {"up to date, the last check failed",
         [](Facts& f) {
             f.b = board("2.4.0");
             f.release = release("2.4.0");
             f.offer = FwOfferKind::upToDate;
             // The failed check replaces the tick and turns the line to the bad colour, while the
             // kind stays upToDate.
             f.ui.checkFailed = true;
         },
         {FwLineKind::upToDate, "2.4.0" + wide + "Could not check for updates \u2013 no internet?",
          Palette::bad, true, std::nullopt, true}},
        {"offered, the last check failed",
         [](Facts& f) {
             f.release = release("2.4.0");
             f.offer = FwOfferKind::network;
             // A failed check adds its message and colour but must not take away an update that is
             // already known: the button stays.
             f.ui.checkFailed = true;
         },
         {FwLineKind::offered,
          "2.3.1 \u2192 2.4.0" + wide + "Could not check for updates \u2013 no internet?", Palette::bad, true,
          Action::update, true}},
        {"nothing known, the check failed",
         [](Facts& f) {
             // With neither a record nor a last version there is nothing to put before the
             // message, so it stands alone without the separator.
             f.b.reset();
             f.ui.checkFailed = true;
         },
         {FwLineKind::plain, "Could not check for updates \u2013 no internet?", Palette::bad, true,
          std::nullopt, true}},
        {"done while nothing more is offered",
         [](Facts& f) {
             f.ui.phase = FwPhase::done;
             f.ui.doneVersion = "2.4.0";
         },
         {FwLineKind::done, "\u2714 Updated to 2.4.0", Palette::good, false, std::nullopt, true}},
        {"copied",
         [](Facts& f) { f.ui.phase = FwPhase::copied; },
         {FwLineKind::copied, "\u2714 Copied \u2013 the printer installs it and restarts by itself",
          Palette::good, true, std::nullopt, true}},
        {"failed keeps the offer's button",
         [](Facts& f) {
             f.ui.phase = FwPhase::failed;
             // The error text is left to the check after the loop; this row is about the Update
             // button, which lets the user try again after a failure.
             f.ui.errorKey = "";
             f.release = release("2.4.0");
             f.offer = FwOfferKind::network;
         },
         {FwLineKind::failed, "", Palette::bad, true, Action::update, true}},
        {"a drive found while the offer is unknown",
         [](Facts& f) {
             f.release = release("2.4.0");
             // The offer keeps its default, so the release and the drive alone lead to driveFound
             // with the copy action.
             f.driveLabel = "VANTREL-FW";
         },
         {FwLineKind::driveFound, "", ink, true, Action::copy, true}},
        {"checking for a release",
         [](Facts& f) { f.ui.checking = true; },
         {FwLineKind::checkingRelease, "Checking for a new firmware\u2026", Palette::info, false,
          std::nullopt, true}},
        {"behind the relay: only the version",
         [](Facts& f) {
             f.b->viaRemote = true;
             // An empty firmware shows as a dash. Release, offer and failed check are all set to
             // prove that none of them adds text, colour or a button behind the relay.
             f.b->firmware = "";
             f.release = release("2.4.0");
             f.offer = FwOfferKind::network;
             f.ui.checkFailed = true;
         },
         {FwLineKind::offered, "\u2013", ink, false, std::nullopt, false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from a fresh copy, so changes made by one row cannot leak into the next.
        Facts f = base();
        row.set(f);
        const auto line = FirmwareLineModel::line(f);
        EXPECT_EQ(line.kind, row.want.kind);
        if (!row.want.text.empty()) {
            EXPECT_EQ(line.d.text, row.want.text);
        }
        EXPECT_EQ(line.d.color, row.want.color);
        EXPECT_EQ(line.d.longText, row.want.longText);
        // Reduces the button to its action, so a missing button compares as nullopt; its caption
        // is not compared.
        EXPECT_EQ(line.d.button ? std::optional(line.d.button->action) : std::nullopt, row.want.button);
        EXPECT_EQ(line.checkButton, row.want.checkButton);
    }
    // The rows whose texts come from elsewhere.
    Facts f = base();
    f.b->ota = 2;
    f.b->otaPercent = 40;
    EXPECT_EQ(FirmwareLineModel::line(f).d.text, L10n::t("state.ota", 40));
    f = base();
    // No error key is set, so the general error text is expected, with "?" in the place of the
    // detail.
    f.ui.phase = FwPhase::failed;
    EXPECT_EQ(FirmwareLineModel::line(f).d.text, L10n::t("fw.err.other", "?"));
    f = base();
    f.driveLabel = "VANTREL-FW";
    f.release = release("2.4.0");
    // The label comes from the drive, so it is wrapped in the isolates U+2068 and U+2069 to keep
    // its writing direction from disturbing the sentence.
    EXPECT_EQ(FirmwareLineModel::line(f).d.text, "Update drive \u2068VANTREL-FW\u2069 found");
    // The check button is disabled while a check runs.
    f = base();
    f.ui.checking = true;
    EXPECT_FALSE(FirmwareLineModel::line(f).checkEnabled);
}

// Cancel against the download's end, many times over on two threads: exactly one of them wins the
// gate, and the update task is cancelled exactly when Cancel won. A Cancel pressed after the phase
// moved on does nothing at all.
TEST(FirmwareLine, CancelRaceOnARealGate) {
    int cancelWins = 0;
    int endWins = 0;
    // A single run shows just one interleaving, hence the repeats. The gate must be new each time
    // because it stays decided once either side has won.
    for (int round = 0; round < 500; ++round) {
        CancelGate gate;
        std::atomic<FwPhase> phase{FwPhase::downloading};
        std::atomic<int> taskCancels{0};
        std::atomic<bool> ended{false};
        // Releases both threads together; without it the main thread would often finish before the
        // new one had started.
        std::barrier start(2);
        std::thread download([&] {
            start.arrive_and_wait();
            // The phase moves on only after the gate is won, the order the download's end has to
            // keep so that a late Cancel finds either a closed gate or a later phase.
            if (gate.complete()) {
                ended = true;
                phase = FwPhase::checking;
            }
        });
        start.arrive_and_wait();
        // The phase is read through a callback at the moment of the call. Cancel can lose in two
        // ways, by seeing the phase already moved on or by finding the gate taken, and both return
        // false.
        const bool canceled =
            FirmwareLineModel::cancel([&] { return phase.load(); }, gate, [&] { ++taskCancels; });
        // Joined before the checks, since until then the download thread may have won the gate
        // without having set ended yet.
        download.join();
        // Unequal means exactly one winner: both true would be a cancelled download that also went
        // on, both false a gate nobody won.
        EXPECT_NE(canceled, ended.load());
        EXPECT_EQ(taskCancels.load(), canceled ? 1 : 0);
        EXPECT_FALSE(gate.canCancel());
        (canceled ? cancelWins : endWins) += 1;
    }
    // How the wins are split depends on thread scheduling, so it is not checked.
    EXPECT_EQ(cancelWins + endWins, 500);

    // Pressed after another phase began: the gate is not even touched.
    CancelGate gate;
    int taskCancels = 0;
    EXPECT_FALSE(FirmwareLineModel::cancel([] { return FwPhase::uploading; }, gate, [&] { ++taskCancels; }));
    // A gate still open afterwards proves that the phase is looked at before the gate is claimed.
    EXPECT_TRUE(gate.canCancel());
    EXPECT_EQ(taskCancels, 0);
}

} // namespace
} // namespace vantrel
