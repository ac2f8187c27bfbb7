/*
 * Keeps the state of the settings screen and decides what is stored on this computer and what goes
 * to the printer. `load` fills the fields and remembers the shift they show in `shownX` and
 * `shownY`; `save` compares the typed shift with that pair to tell whether a printer write is
 * needed. A write handed out by `save` sets `savingShift`, which blocks further saves until the
 * caller reports the end through `shiftWritten`. The queue card works alike: `startSetup` sets
 * `busy` and `setupDone` clears it.
 */
#include "Screens/SettingsModel.h"

#include "Base/Ascii.h"
#include "Base/Log.h"
#include "Discovery/PlacementInput.h"
#include "Text/L10n.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vantrel {

// The order is shared with `fields` and used by fixed index below: 0 is the shift down, 1 the
// shift right, 5 the borderless margin. Moving an entry means changing `load`, `calChanged` and
// `defaultsChanged` too.
const std::array<const char*, SettingsModel::fieldCount> SettingsModel::labels = {
    "settings.shifty", "settings.shiftx", "settings.whitepoint",
    "settings.left",   "settings.top",    "settings.fullbleed.margin",
};

namespace {

// A shift change the printer is told about: more than this on either axis, in millimetres.
constexpr double shiftTolerance = 0.004;

} // namespace

std::optional<BoardInfo> SettingsModel::shiftPrinter(const SettingsFacts& facts) {
    if (facts.chosenSerial.empty())
        return std::nullopt;
    // Serials are compared in upper case throughout, so a difference in ASCII case alone does not
    // make two printers of one.
    const std::string wanted = asciiUpper(facts.chosenSerial);
    const bool onCable = std::any_of(facts.cableSerials.begin(), facts.cableSerials.end(),
                                     [&](const std::string& s) { return asciiUpper(s) == wanted; });
    // The published record wins when it is the chosen printer's; the record read over the cable is
    // only the second choice, and its serial still has to pass the check below.
    std::optional<BoardInfo> candidate;
    if (facts.board && asciiUpper(facts.board->serial) == wanted)
        candidate = facts.board;
    else if (facts.usbBoard)
        candidate = facts.usbBoard;
    if (!candidate || asciiUpper(candidate->serial) != wanted || candidate->proto < 3)
        return std::nullopt;
    // A record read over the printer's own access point counts only while the same serial is also
    // on the cable.
    if (candidate->viaDirectAp && !onCable)
        return std::nullopt;
    return candidate;
}

std::string SettingsModel::watchKey(const SettingsFacts& facts) {
    const auto printer = shiftPrinter(facts);
    if (!printer)
        return {};
    // A printer without a calibration needs a key of its own, as 0 and 0 are a valid shift. The
    // smallest 64-bit value stands for "none".
    constexpr auto none = std::numeric_limits<std::int64_t>::min();
    const std::int64_t x = printer->cal ? printer->cal->x : none;
    const std::int64_t y = printer->cal ? printer->cal->y : none;
    return printer->serial + "|" + std::to_string(x) + "|" + std::to_string(y);
}

std::string SettingsModel::fmt(double mm) {
    if (!std::isfinite(mm))
        return "?";
    const double whole = std::round(mm); // halves away from zero
    // The bound keeps the value inside the 64-bit range, outside which the cast would be
    // undefined. Larger whole numbers take the text path below.
    if (mm == whole && std::fabs(whole) < 9.2e18)
        return std::to_string(static_cast<std::int64_t>(whole)); // -0.0 gives "0"
    // Room for the largest double, which has 309 digits before the point.
    char text[400];
    std::snprintf(text, sizeof text, "%.2f", mm); // the C locale: no thousands, a full stop
    std::string s = text;
    // Zeros go first and then the point: "5.80" becomes "5.8", and 1.999, printed as "2.00",
    // becomes "2". The loop stops at the point, so "10.00" keeps the zero of its 10.
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    // Small negative values end here: -0.001 prints as "-0.00" and is cut to "-0".
    if (s == "-0")
        s = "0";
    return s;
}

std::string SettingsModel::darknessText(int darkness) {
    return (darkness > 0 ? "+" : "") + std::to_string(darkness);
}

int SettingsModel::hundredths(double mm) {
    // Rounding comes before the cast, which would cut off: 0.29 * 100 is slightly below 29 in
    // floating point and would otherwise give 28.
    return static_cast<int>(std::round(mm * 100)); // the fields hold at most 30 mm
}

std::optional<std::string> SettingsModel::failureOf(const VtlSetResult& result) {
    if (result.ok())
        return std::nullopt;
    if (!result.message.empty())
        return result.message;
    return std::to_string(static_cast<int>(result.code));
}

double SettingsModel::doubleOr(const char* key, double fallback) const {
    return s_.d->has(key) ? s_.d->doubleValue(key) : fallback;
}

std::int64_t SettingsModel::integerOr(const char* key, std::int64_t fallback) const {
    return s_.d->has(key) ? s_.d->integer(key) : fallback;
}

bool SettingsModel::boolOr(const char* key, bool fallback) const {
    return s_.d->has(key) ? s_.d->boolean(key) : fallback;
}

int SettingsModel::storedDarkness() const {
    // Clamped while still 64 bits wide, so a huge stored number cannot wrap in the cast; a stored
    // 9 gives 5.
    return static_cast<int>(std::clamp<std::int64_t>(integerOr("darkness", 0), minDarkness, maxDarkness));
}

std::pair<double, double> SettingsModel::shiftOf(const std::optional<BoardInfo>& printer) const {
    // The printer's hundredths become millimetres, 125 giving 1.25. A printer whose record has no
    // calibration falls through to this computer's defaults.
    if (printer && printer->cal)
        return {static_cast<double>(printer->cal->x) / 100, static_cast<double>(printer->cal->y) / 100};
    return {doubleOr("shiftXMm", 0), doubleOr("shiftYMm", 2)};
}

void SettingsModel::load(const SettingsFacts& facts) {
    const auto [x, y] = shiftOf(shiftPrinter(facts));
    // The pair is kept as numbers beside the field texts: `save` measures a change against it and
    // `calChanged` uses it to see whether the fields were edited.
    shownX = x;
    shownY = y;
    fields = {fmt(y),
              fmt(x),
              std::to_string(integerOr("whitePoint", 247)),
              fmt(doubleOr("printableLeftMm", 5.8)),
              fmt(doubleOr("printableTopMm", 0.3)),
              fmt(s_.fullBleedMarginMm())};
    fullBleed = boolOr("fullBleedFit", true);
    darkness = storedDarkness();
    onPrint = s_.showWindowOnPrint();
}

std::optional<SettingsModel::ShiftWrite> SettingsModel::save(const SettingsFacts& facts) {
    if (savingShift)
        return std::nullopt;
    const auto p = PlacementInput::parse(fields);
    if (!p) {
        tell("?");
        return std::nullopt;
    }
    const auto printer = shiftPrinter(facts);
    // A step of 0.01 mm, the smallest the printer can hold, is above the tolerance, while
    // floating-point noise stays below it.
    const bool changed =
        std::fabs(p->shiftX - shownX) > shiftTolerance || std::fabs(p->shiftY - shownY) > shiftTolerance;
    std::vector<Defaults::Change> changes;
    // With a shift printer the two shift defaults are left alone, since the value belongs to the
    // printer.
    if (!printer) {
        changes.emplace_back("shiftYMm", p->shiftY);
        changes.emplace_back("shiftXMm", p->shiftX);
    }
    changes.emplace_back("whitePoint", p->white);
    changes.emplace_back("printableLeftMm", p->left);
    changes.emplace_back("printableTopMm", p->top);
    changes.emplace_back("fullBleedMarginMm", p->fullBleedMargin);
    changes.emplace_back("fullBleedFit", fullBleed);
    changes.emplace_back("darkness", darkness);
    // The defaults go first: if they cannot be stored, the printer is not written to either.
    if (!s_.d->change(changes)) {
        tell(L10n::t("unsaved.settings"), true); // the file's failure is logged
        return std::nullopt;
    }
    std::string line = p->logLine(darkness, fullBleed);
    if (printer)
        line += " (shift: printer " + Log::escaped(printer->serial) + ")";
    Log::info(line);
    tell(L10n::t("settings.saved"));
    if (!printer || !changed)
        return std::nullopt;
    // Stays set until `shiftWritten`, so the caller has to report the end of each write it is
    // handed, failed or not.
    savingShift = true;
    tell(L10n::t("settings.cal.saving"));
    // The millimetres travel with the write, so `shiftWritten` can record what was sent even if
    // the fields are edited meanwhile.
    return ShiftWrite{.serial = printer->serial,
                      .x = hundredths(p->shiftX),
                      .y = hundredths(p->shiftY),
                      .mmX = p->shiftX,
                      .mmY = p->shiftY};
}

void SettingsModel::shiftWritten(const ShiftWrite& write, const std::optional<std::string>& failure) {
    savingShift = false;
    // `shownX` and `shownY` keep their old values on a failure, so the next `save` still sees a
    // change and tries the write again.
    if (failure) {
        tell(L10n::t("settings.cal.failed", *failure), true);
        return;
    }
    shownX = write.mmX;
    shownY = write.mmY;
    tell(L10n::t("settings.saved"));
}

void SettingsModel::reset(const SettingsFacts& facts) {
    if (!s_.resetPrintSettings()) {
        tell(L10n::t("unsaved.settings"), true);
        return;
    }
    load(facts);
    Log::info("settings: print settings reset to factory values");
    tell(L10n::t("settings.reset.done"));
}

void SettingsModel::calChanged(const SettingsFacts& facts) {
    const auto [x, y] = shiftOf(shiftPrinter(facts));
    // Both fields must still read as the last shown shift. With "2" and "0" shown and untouched, a
    // new calibration of 125 down and 0 right turns them into "1.25" and "0"; if either was
    // edited, both stay as typed.
    if (fields.size() == fieldCount && fields[0] == fmt(shownY) && fields[1] == fmt(shownX)) {
        fields[0] = fmt(y);
        fields[1] = fmt(x);
    }
    // Taken over even when the fields were edited, so `save` compares the typed shift with the
    // printer's present one.
    shownX = x;
    shownY = y;
}

void SettingsModel::defaultsChanged() {
    darkness = storedDarkness();
    fullBleed = boolOr("fullBleedFit", true);
    // Replaces the text of the margin field even if it was being edited; the other fields keep
    // theirs. Before `load` there is no field to fill.
    if (fields.size() == fieldCount)
        fields[5] = fmt(s_.fullBleedMarginMm());
}

bool SettingsModel::store(const char* key, bool on) {
    if (s_.d->change({{key, on}}))
        return true;
    message = {"KEL VANTREL", L10n::t("unsaved.settings")}; // the file's failure is logged
    return false;
}

void SettingsModel::setOnPrint(bool on) {
    // The member follows only after the store took the value, so a failed switch needs no undoing.
    if (store("showWindowOnPrint", on))
        onPrint = on;
}

void SettingsModel::toggleFullBleed() {
    if (store("fullBleedFit", !fullBleed))
        fullBleed = !fullBleed;
}

void SettingsModel::darknessMoved(int value) {
    // Not stored here: the value waits for `save`. The status text is cleared because it spoke of
    // the state before the move.
    darkness = value;
    tell({});
}

void SettingsModel::tell(std::string text, bool failed) {
    saved = std::move(text);
    savedFailed = failed;
}

void SettingsModel::queuesRead(bool installed, bool old) {
    queuesOk = installed;
    queuesOld = old;
}

bool SettingsModel::startSetup() {
    if (busy)
        return false;
    busy = true;
    return true;
}

void SettingsModel::setupDone(PrinterSetup::Action action, const std::optional<std::string>& answer,
                              bool installed, bool old) {
    busy = false;
    queuesRead(installed, old);
    // An empty answer, the user's cancel, matches neither branch and leaves `message` alone, but
    // the queue state above is taken over all the same.
    if (!answer)
        message = {"KEL VANTREL",
                   L10n::t(action == PrinterSetup::Action::install ? "setup.done" : "setup.removed")};
    else if (!answer->empty())
        message = {L10n::t("setup.failed"), *answer};
}

std::optional<SettingsModel::Line> SettingsModel::queueLine() const {
    if (!queuesOk)
        return std::nullopt;
    if (!*queuesOk)
        return Line{L10n::t("settings.queue.missing"), Palette::bad};
    if (queuesOld)
        return Line{L10n::t("settings.queue.update"), Palette::amberText};
    return Line{L10n::t("settings.queue.ok"), Palette::muted};
}

SettingsModel::QueueButtons SettingsModel::queueButtons() const {
    return QueueButtons{
        .installText = L10n::t(queuesOld ? "settings.update" : "settings.install"),
        .installPrimary = queuesOk == false ? true : queuesOld,
        .installEnabled = !busy,
        .removeEnabled = !busy && queuesOk == true,
    };
}

std::optional<std::string> SettingsModel::shiftPlace(
    const SettingsFacts& facts,
    const std::function<std::string(const std::string&, const std::optional<BoardInfo>&)>& nameOf) const {
    if (facts.chosenSerial.empty())
        return std::nullopt;
    const auto printer = shiftPrinter(facts);
    if (!printer)
        return L10n::t("settings.cal.local");
    return L10n::t("settings.cal.printer", nameOf(printer->serial, printer));
}

} // namespace vantrel
