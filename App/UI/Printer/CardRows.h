// The rows of the chosen printer's cards, without Qt: the printer card (model, serial, pages,
// engine, uptime, today's jobs; the firmware line sits between the serial and the pages), the
// Wi-Fi card and the USB card; the uptime text, the signal grade and today's jobs. Texts are in
// the current language; colours are palette values.
#pragma once

#include "Jobs/JobRecord.h"
#include "Status/BoardInfo.h"
#include "Status/MachineState.h"
#include "Status/UsbState.h"
#include "Text/Palette.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// One row of label and value.
struct SpecRow {
    std::string label;
    std::string value;
    bool last = false;
    int bars = -1; // lit signal bars before the value (0 to 4); negative: none
    Palette::Argb color = 0xFF2A2A2A;
    bool operator==(const SpecRow&) const = default;
};

// This computer's jobs since local midnight and the pages they printed.
struct TodayJobs {
    std::int64_t jobs = 0;
    std::int64_t pages = 0;
    bool operator==(const TodayJobs&) const = default;
};

namespace CardRows {

// "–": a missing value.
inline constexpr const char* missing = "\xE2\x80\x93";

// The start of the local day that holds `nowMs` (ms since 1970), in ms since 1970.
std::int64_t localMidnight(std::int64_t nowMs);
// The jobs created at or after local midnight, whatever their printer and state.
TodayJobs today(const std::vector<std::shared_ptr<JobRecord>>& jobs, std::int64_t nowMs);

std::string uptime(std::int64_t seconds);

struct Signal {
    std::string word; // a "signal." key's text
    int bars = 1;
};
Signal signal(std::int64_t rssi);
// The colour of the lit bars for `lit` of four.
Palette::Argb barColor(int lit);

// The printer card's six rows (the firmware line goes between rows 1 and 2).
std::vector<SpecRow> printerCard(const std::optional<BoardInfo>& r, const std::string& chosenSerial,
                                 const MachineState& state, const UsbState& usb, const TodayJobs& today);
// The Wi-Fi card's four rows.
std::vector<SpecRow> wifiCard(const std::optional<BoardInfo>& r, const UsbState& usb);
// The USB card: one row for another printer on the cable, else an optional name row and the cable row.
std::vector<SpecRow> usbCard(const UsbState& usb, const std::string& chosenSerial);

} // namespace CardRows

} // namespace vantrel
