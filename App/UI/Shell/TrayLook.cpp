/*
 * Turns the printer's state, the cable and the jobs into one dot level and one tooltip line. First
 * a level and a text key are picked for the printer, from the cable when the state is offline and
 * a cable is connected. Then the current job may change the dot, and its words replace the
 * printer's in the tooltip. The two are settled apart, so the dot can tell of the printer while
 * the text names a job.
 */
#include "Shell/TrayLook.h"

#include "Base/Utf8.h"
#include "SpoolWire/SpoolWire.h"
#include "Text/L10n.h"

#include <optional>

namespace vantrel {

namespace {

bool needsHand(std::optional<PrinterCondition> condition) {
    using enum PrinterCondition;
    // An empty condition equals none of these, so an unknown one does not count as needing a hand.
    return condition == paperOut || condition == jam || condition == coverOpen || condition == noCartridge ||
           condition == serviceError;
}

struct Level {
    std::string key;
    Severity level;
    bool stateKey = false; // the key is the printer state's, which may carry a number
};

// The printer seen only over the cable.
Level cableLevel(const UsbState& usb) {
    using enum PrinterCondition;
    const auto condition = usb.condition;
    Level chosen;
    chosen.key =
        !usb.portBusy && !usb.printing && (!condition || condition == ready) ? "hero.ready.usb" : usb.key();
    // Returning here keeps the board's report below from replacing a condition that needs a hand.
    if (needsHand(condition)) {
        chosen.level = Severity::attention;
        return chosen;
    }
    if (usb.portBusy || usb.printing) {
        chosen.level = condition == unsupported ? Severity::error : Severity::busy;
    } else if (!condition || condition == ready) {
        chosen.level = Severity::ok;
    } else if (condition == unsupported) {
        chosen.level = Severity::error;
    } else {
        chosen.level = Severity::busy;
    }
    if (usb.board) {
        const auto state = MachineState::from(*usb.board);
        // The board's report wins only with a fault of attention or error level. stateKey stays
        // false because the argument trayLook holds belongs to the other state.
        if ((state.severity() == Severity::attention || state.severity() == Severity::error) &&
            state.fault() != MachineFault::none) {
            chosen = {state.key(), state.severity(), false};
        }
    }
    return chosen;
}

// Two passes: a job at work or held wins over a waiting one listed before it. Within a pass the
// list's order decides; null means no job is left unfinished.
std::shared_ptr<JobRecord> currentJob(const std::vector<std::shared_ptr<JobRecord>>& jobs) {
    for (const auto& job : jobs) {
        const auto state = job->state();
        if (state == JobState::rendering || state == JobState::sending || state == JobState::printing ||
            state == JobState::held)
            return job;
    }
    for (const auto& job : jobs) {
        if (!job->isTerminal())
            return job;
    }
    return nullptr;
}

// The job's words: its waiting reason, its live state's title, or its state.
std::string jobWords(const JobRecord& job) {
    const auto state = job.state();
    if (const auto key = job.messageKey(); state == JobState::queued && !key.empty())
        return L10n::t(key);
    if (const auto key = job.stateKey(); !key.empty()) {
        std::string text = L10n::t(key);
        // Only the words before the first spaced dash are kept, which leaves room for the job's
        // name.
        if (const auto dash = text.find(" \u2013 "); dash != std::string::npos)
            text.resize(dash);
        return text;
    }
    return L10n::t("job." + std::string(toString(state)));
}

} // namespace

std::uint32_t trayDotColor(Severity level) {
    switch (level) {
    case Severity::ok:
        return 0xFF2E9E45; // 0.18, 0.62, 0.27
    case Severity::busy:
        return 0xFF2B6BB0; // 0.17, 0.42, 0.69
    case Severity::info:
        return 0xFF8C8C8C; // white 0.55
    case Severity::attention:
        return 0xFFE88A1A; // 0.91, 0.54, 0.10
    case Severity::error:
        return 0xFFBF382B; // 0.75, 0.22, 0.17
    }
    return 0xFF8C8C8C;
}

TrayLook trayLook(const MachineState& state, const UsbState& usb,
                  const std::vector<std::shared_ptr<JobRecord>>& jobs, const std::string& serial,
                  std::int64_t unseen) {
    const bool offline = state.key() == MachineState::offline().key();
    Level chosen;
    // The cable is asked first, so a connected printer shows even when no serial is chosen.
    if (offline && usb.connected)
        chosen = cableLevel(usb);
    else if (serial.empty())
        chosen = {"printer.none.title", Severity::info};
    else if (offline)
        chosen = {state.key(), Severity::info, true};
    else
        chosen = {state.key(), state.severity(), true};

    TrayLook look;
    const auto job = currentJob(jobs);
    // A held job turns the dot to attention unless the printer is in error. Other jobs only change
    // an ok dot to busy, so an offline printer without a cable stays at info while a job is
    // queued.
    if (job && job->state() == JobState::held && chosen.level != Severity::error)
        look.dot = Severity::attention;
    else if (job && chosen.level == Severity::ok)
        look.dot = Severity::busy;
    else
        look.dot = chosen.level;
    look.bell = unseen > 0;

    std::string text = chosen.stateKey && state.arg ? L10n::t(chosen.key, *state.arg) : L10n::t(chosen.key);
    if (job)
        text = jobWords(*job) + ": " + job->name();
    // Repair comes before the cut, which counts characters; the 14-character prefix leaves 113 of
    // the 127 for the text.
    std::string tip = repairUtf8("KEL VANTREL - " + text);
    tip.resize(SpoolWire::characterPrefixLength(tip, maxTooltip));
    look.tooltip = std::move(tip);
    return look;
}

} // namespace vantrel
