// What the USB watch knows of the cable: which printer of ours is on it, its
// condition, whether the port is taken, and its last status record.
#pragma once

#include "Status/BoardInfo.h"
#include "Status/PrinterCondition.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

struct UsbState {
    bool connected = false;   // a printer of this kind is on the cable
    std::int64_t devices = 0; // matching USB devices found
    std::string serial;       // the connected printer's serial
    std::optional<PrinterCondition> condition;
    bool portBusy = false;          // the interface is held by another program
    bool printing = false;          // a USB job of this app runs
    std::string other;              // serial of another printer on the cable
    std::optional<BoardInfo> board; // the last record read over the cable

    bool operator==(const UsbState&) const = default;

    // Nothing on the cable.
    static UsbState none() { return {}; }

    // "VANTREL-" and four hexadecimal digits made from a 12-digit hexadecimal
    // serial (the serial plus one, its lowest 16 bits); "" for any other text.
    static std::string nameFor(std::string_view serial);
    // True for the conditions that need a person at the printer.
    static bool needsPerson(std::optional<PrinterCondition> condition);
    // The condition's "state." key; `otherwise` for ready and for none.
    static std::string keyFor(std::optional<PrinterCondition> condition, std::string_view otherwise);

    std::string name() const { return nameFor(serial); }
    // Only a printer that is not ours hangs on the cable.
    bool otherPrinter() const { return !connected && !other.empty(); }
    std::string otherName() const;
    bool ready() const;
    bool needsHand() const { return connected && needsPerson(condition); }
    std::string key() const;
};

} // namespace vantrel
