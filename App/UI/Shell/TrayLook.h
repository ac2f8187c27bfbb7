// What the tray icon shows: the colour of its status dot, whether the bell dot is drawn, and the
// tooltip. One pure function of the chosen printer's state, the cable, the jobs, whether a printer
// is chosen and the unseen notices, so every rule is checked without a display.
#pragma once

#include "Jobs/JobRecord.h"
#include "Status/MachineState.h"
#include "Status/PrinterFault.h"
#include "Status/UsbState.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

struct TrayLook {
    Severity dot = Severity::info; // the dot's colour: a held job shows the attention colour
    bool bell = false;             // notices the user has not seen
    std::string tooltip;           // plain text, at most `maxTooltip` characters

    bool operator==(const TrayLook&) const = default;
};

inline constexpr std::size_t maxTooltip = 127;

// `serial` is the chosen printer's serial (empty: none chosen); `unseen` the notice centre's
// count of unseen notices. Texts are looked up in the current language.
TrayLook trayLook(const MachineState& state, const UsbState& usb,
                  const std::vector<std::shared_ptr<JobRecord>>& jobs, const std::string& serial,
                  std::int64_t unseen);

// The dot colour of a level as 0xAARRGGBB.
std::uint32_t trayDotColor(Severity level);

} // namespace vantrel
