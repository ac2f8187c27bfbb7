// What the settings screen shows and does, without a display: the six calibration fields and
// where the shift lives, the darkness and borderless fit, the window-opening choice, and the
// print-queue card's state. The widget (SettingsScreen) draws it and runs the blocking work.
//
// The shift (down and right) is kept by the chosen printer when it speaks protocol 3 or later and
// was not read over its own access point unless it is also on the cable (`shiftPrinter`); its
// values are hundredths of a millimetre. Otherwise it is the two defaults "shiftYMm" and
// "shiftXMm" of this computer, like every other print setting. Save stores the defaults at once
// and, when the printer keeps the shift and it changed by more than 0.004 mm, hands back the write
// the caller runs (`ShiftWrite`), whose end comes back through `shiftWritten`.
//
// Every change is stored all or nothing (`Defaults::change`). One the settings file does not take
// (a full disk) is not kept at all, so the screen shows what a restart would: Save and the reset
// say so beside Save (`saved`, `savedFailed`) and keep the fields as typed; the switches go back
// and say so in `message`.
//
// Main actor only: every member reads and writes the model's own state and the defaults store.
#pragma once

#include "Driver/AppSettings.h"
#include "Platform/PrinterSetup.h"
#include "Status/BoardInfo.h"
#include "Text/Palette.h"
#include "Vtl/VtlMessages.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

// What the model reads of the driver, gathered by the caller.
struct SettingsFacts {
    std::string chosenSerial;              // the "printerSerial" default
    std::vector<std::string> cableSerials; // our printers on the USB cable
    std::optional<BoardInfo> board;        // the chosen printer's published record
    std::optional<BoardInfo> usbBoard;     // the record last read over the cable
};

class SettingsModel {
public:
    static constexpr std::size_t fieldCount = 6;
    // The labels' keys, in the order of `fields`.
    static const std::array<const char*, fieldCount> labels;
    static constexpr int minDarkness = -5;
    static constexpr int maxDarkness = 5;

    // The printer that keeps the shift, if any.
    static std::optional<BoardInfo> shiftPrinter(const SettingsFacts& facts);
    // Changes whenever the shift printer or its calibration does (empty without one).
    static std::string watchKey(const SettingsFacts& facts);
    // A millimetre value as a field shows it: 2, -3, 5.8, -1.25 (two decimals at most, trailing
    // zeros dropped, never "-0"); not a finite number: "?".
    static std::string fmt(double mm);
    // +3, 0, -2.
    static std::string darknessText(int darkness);
    // Millimetres to the printer's hundredths, halves away from zero.
    static int hundredths(double mm);
    // The reason a printer's answer to a calibration write is a failure: its message, else its
    // code; nothing when it took the value.
    static std::optional<std::string> failureOf(const VtlSetResult& result);

    explicit SettingsModel(AppSettings& settings) : s_(settings) {}

    // --- the screen's state ---
    std::vector<std::string> fields; // empty until `load`
    bool fullBleed = true;
    int darkness = 0;
    bool onPrint = true;
    std::string saved;        // the status text beside Save
    bool savedFailed = false; // ... which tells a failure
    std::optional<bool> queuesOk;
    bool queuesOld = false;
    bool busy = false;
    // What to show in a message box (title, text): the queue result, a switch not saved.
    std::optional<std::pair<std::string, std::string>> message;
    double shownX = 0;
    double shownY = 0;
    bool savingShift = false;

    // Fills everything from the defaults (and the shift printer's calibration).
    void load(const SettingsFacts& facts);

    struct ShiftWrite {
        std::string serial; // the printer's, as its record holds it
        int x = 0;          // hundredths of a millimetre, right
        int y = 0;          // hundredths of a millimetre, down
        double mmX = 0;
        double mmY = 0;
    };
    // Save: "?" and nothing stored for unreadable fields; else the defaults stored and logged,
    // and the write into the printer to run when the printer keeps a changed shift. Nothing at
    // all while a write runs, nor when the defaults could not be stored.
    std::optional<ShiftWrite> save(const SettingsFacts& facts);
    // The end of a write: nothing on success, else the reason.
    void shiftWritten(const ShiftWrite& write, const std::optional<std::string>& failure);

    // The factory reset (after the user said yes); the fields as they were when it could not
    // be stored.
    void reset(const SettingsFacts& facts);
    // The shift printer or its calibration changed: unedited shift fields follow it.
    void calChanged(const SettingsFacts& facts);
    // The print-a-file window stored new print defaults.
    void defaultsChanged();

    // The switches store their new value at once; one that could not be stored stays as it was.
    void setOnPrint(bool on);
    void toggleFullBleed();
    // The slider moved to `value`.
    void darknessMoved(int value);

    // The queue card.
    void queuesRead(bool installed, bool old);
    // False while one runs (nothing to start).
    bool startSetup();
    // `answer` as PrinterSetup::run gives it: nothing on success, "" for the user's cancel.
    void setupDone(PrinterSetup::Action action, const std::optional<std::string>& answer, bool installed,
                   bool old);

    // --- what is drawn ---
    struct Line {
        std::string text;
        Palette::Argb colour = Palette::muted;
        bool operator==(const Line&) const = default;
    };
    // No line until the first check answered.
    std::optional<Line> queueLine() const;
    struct QueueButtons {
        std::string installText;
        bool installPrimary = false;
        bool installEnabled = true;
        bool removeEnabled = false;
        bool operator==(const QueueButtons&) const = default;
    };
    QueueButtons queueButtons() const;
    // The line under the card's title: none without a chosen printer. `nameOf` names a printer
    // by serial and record.
    std::optional<std::string> shiftPlace(
        const SettingsFacts& facts,
        const std::function<std::string(const std::string&, const std::optional<BoardInfo>&)>& nameOf) const;

private:
    std::pair<double, double> shiftOf(const std::optional<BoardInfo>& printer) const;
    double doubleOr(const char* key, double fallback) const;
    std::int64_t integerOr(const char* key, std::int64_t fallback) const;
    bool boolOr(const char* key, bool fallback) const;
    int storedDarkness() const;
    // Shows `text` beside Save, as a failure when `failed`.
    void tell(std::string text, bool failed = false);
    // Stores one switch's value; false (said in `message`) when it could not be.
    bool store(const char* key, bool on);

    AppSettings& s_;
};

} // namespace vantrel
