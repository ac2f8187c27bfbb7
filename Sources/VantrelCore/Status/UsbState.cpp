/*
 * Turns what is known of the cable into a printer name and a text key. The key comes from keyFor,
 * which takes a fault's key from the fault table behind faultOf and meaningOf.
 */
#include "Status/UsbState.h"

#include "Base/Bytes.h"
#include "Status/PrinterFault.h"

#include <fmt/format.h>

namespace vantrel {

std::string UsbState::nameFor(std::string_view serial) {
    if (serial.size() != 12)
        return "";
    std::string_view digits = serial;
    if (digits.front() == '+')
        digits.remove_prefix(1);
    std::uint64_t value = 0;
    for (char c : digits) {
        int digit = hexDigitValue(c);
        if (digit < 0)
            return "";
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    // The mask makes the sum wrap: a serial ending in 1A2F gives VANTREL-1A30, one ending in FFFF
    // gives VANTREL-0000.
    return fmt::format("VANTREL-{:04X}", (value + 1) & 0xFFFF);
}

bool UsbState::needsPerson(std::optional<PrinterCondition> condition) {
    const auto fault = condition ? faultOf(*condition) : std::nullopt;
    return fault && meaningOf(*fault)->needsPerson;
}

std::string UsbState::keyFor(std::optional<PrinterCondition> condition, std::string_view otherwise) {
    if (!condition)
        return std::string(otherwise);
    switch (*condition) {
    case PrinterCondition::ready:
        return std::string(otherwise);
    case PrinterCondition::printing:
        return "state.printing";
    case PrinterCondition::updating:
        return "state.ota.usb";
    default:
        break;
    }
    const auto fault = faultOf(*condition);
    return fault ? std::string(meaningOf(*fault)->key) : std::string(otherwise);
}

std::string UsbState::otherName() const {
    std::string shown = nameFor(other);
    return shown.empty() ? other : shown;
}

// A connected printer whose condition is not known yet counts as ready too.
bool UsbState::ready() const {
    return connected && !portBusy && !printing && (!condition || *condition == PrinterCondition::ready);
}

std::string UsbState::key() const {
    if (!connected)
        return "usb.notconnected";
    // A job of this app is looked at before the busy port, so its progress is not reported as "in
    // use"; a fault such as an empty tray still replaces the printing text.
    if (printing)
        return keyFor(condition, "state.printing");
    if (portBusy)
        return "usb.inuse";
    return keyFor(condition, "state.ready");
}

} // namespace vantrel
