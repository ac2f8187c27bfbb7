// The printer picker's rules, without Qt: the header line, which row is the chosen one, a local
// row's title and its state dot, and the joined printers the picker lists below the local ones.
// Texts are in the current language (`L10n`); colours are palette values.
#pragma once

#include "Discovery/PrinterDirectory.h"
#include "Remote/RemoteBook.h"
#include "Status/BoardInfo.h"
#include "Status/PrinterCondition.h"
#include "Status/PrinterFault.h"
#include "Status/UsbState.h"
#include "Text/Palette.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// One printer the picker offers on the local network or the cable.
struct PrinterChoice {
    std::string serial;
    std::optional<BoardInfo> net; // the latest network record; none when only on the cable
    bool cable = false;
    std::string name; // the directory's display name (with its tag); empty when it had none
    bool operator==(const PrinterChoice&) const = default;
};

// The state dot and text of a local row.
struct RowState {
    Severity severity = Severity::ok;
    std::string text;
    bool operator==(const RowState&) const = default;
};

// What one local row shows.
struct ChoiceRowView {
    PrinterChoice choice;
    std::string title;
    bool current = false;
    std::optional<std::string> wifi; // the Wi-Fi chip's address, when on the network
    bool usb = false;                // the USB chip
    std::optional<RowState> state;
    bool operator==(const ChoiceRowView&) const = default;
};

// What one remote row is given.
struct CloudRowView {
    RemotePrinter printer;
    bool current = false;
    bool operator==(const CloudRowView&) const = default;
};

// The whole picker card.
struct PickerView {
    std::string header; // already upper-cased
    bool sweeping = false;
    std::vector<ChoiceRowView> rows;
    std::vector<CloudRowView> cloud;
    bool operator==(const PickerView&) const = default;
};

namespace Picker {

// The display name of a serial with its network record (the directory's `nameOf`).
using NameOf = std::function<std::string(const std::string& serial, const std::optional<BoardInfo>& record)>;

// Two spaces, a middle dot and two spaces.
inline constexpr const char* separator = "  \xC2\xB7  ";

// The choices of the directory's online entries, in its order.
std::vector<PrinterChoice> choices(const std::vector<PrinterDirectory::Entry>& entries);
// The joined printers listed below the choices: 12-character serials not among the choices.
std::vector<RemotePrinter> cloudList(const std::vector<RemotePrinter>& joined,
                                     const std::vector<PrinterChoice>& choices);
// The count text ("printer.found.cloud", the counted "printer.found." or "printer.notfound"), in its case.
std::string countText(std::size_t local, std::size_t cloud);
// The header line: the scanning text and separator while sweeping, then the count, upper-cased in
// the current language's locale.
std::string headerText(std::size_t local, std::size_t cloud, bool sweeping);
// Whether a row of `serial` is the chosen printer's (`mine`, any case; empty marks none).
bool isCurrent(std::string_view serial, std::string_view mine);
// A local row's title: the directory's name when the choice has one, else the host name, else the
// cable name of the serial, else the serial.
std::string title(const PrinterChoice& c, const NameOf& nameOf);
// A local row's state: from its network record, or from the cable when only there (none when the
// cable's printer is another one or nothing is connected).
std::optional<RowState> state(const PrinterChoice& c, const UsbState& usb);
Palette::Argb severityColor(Severity severity);
// The cable printer's conditions that need a person: out of paper, jam, cover open, no cartridge,
// service error.
bool needsHand(std::optional<PrinterCondition> condition);
// The picker card for the given facts.
PickerView view(const std::vector<PrinterChoice>& choices, const std::vector<RemotePrinter>& cloud,
                const std::string& mine, bool sweeping, const UsbState& usb, const NameOf& nameOf);

// A text from outside (a name, an SSID, an address) for one line: control characters become spaces,
// bidi controls go, and the text sits in a first-strong isolate (U+2068 … U+2069) so that its marks
// cannot reorder the row around it.
std::string outside(std::string_view text);

// Upper and lower case in the current language's locale (ICU).
std::string upper(std::string_view text);
std::string lower(std::string_view text);

} // namespace Picker

} // namespace vantrel
