// The Printer tab's page, without Qt: the facts it is drawn from (read from the driver at every
// redraw, or made up by a test), what the page shows for them (header, picker, placeholder or
// cards, the remote-office card), the five questions it asks and the message of the firmware
// update's question. Texts are in the current language; colours are palette values.
#pragma once

#include "Discovery/PrinterDirectory.h"
#include "Driver/PrintersFace.h"
#include "Printer/CardRows.h"
#include "Printer/PickerModel.h"
#include "Remote/RemoteBook.h"
#include "Status/BoardInfo.h"
#include "Status/MachineState.h"
#include "Status/UsbState.h"
#include "Updates/FwManifest.h"
#include "Updates/FwOffer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// Everything the page reads, at one moment.
struct PrinterFacts {
    std::string chosen; // the stored "printerSerial", as stored (empty: none chosen)
    bool cloudOnly = false;
    std::vector<PrinterDirectory::Entry> entries;
    std::vector<RemotePrinter> joined; // the remote book, in its order
    bool sweeping = false;
    std::optional<BoardInfo> board; // the driver's published record
    UsbState usb;
    MachineState state = MachineState::offline();
    TodayJobs today;
    // The directory's names: the display name (with its tag), the plain name, and the other known
    // printers of one name.
    Picker::NameOf nameOf;
    Picker::NameOf plainNameOf;
    std::function<std::vector<std::string>(const std::string& name, const std::string& except)> sameName;
    // The remote-office card's record (none: no card).
    std::optional<BoardInfo> office;

    // The facts of the app's driver now (`nowMs` for today's jobs).
    static PrinterFacts of(PrintersFace printers, std::int64_t nowMs);
};

struct HeaderView {
    bool chosen = false;
    std::string title;    // the printer's name, or "printer.picker.none"
    std::string label;    // "printer.current" without its colon
    std::string clash;    // "printer.samename" and the separator, or empty
    std::string subtitle; // scanning, counts, "printer.picker.hint"
    bool open = false;    // the picker is shown (the arrow points up)
    bool rename = false;  // the rename button
    bool forget = false;  // the forget button
    bool operator==(const HeaderView&) const = default;
};

enum class SecondCard { wifi, cloud };

struct PageView {
    HeaderView header;
    std::optional<PickerView> picker; // while open
    bool chosen = false;              // cards; else the placeholder
    std::vector<SpecRow> printerRows; // the firmware line goes after the second row
    SecondCard second = SecondCard::wifi;
    std::vector<SpecRow> wifiRows; // when the second card is the Wi-Fi card
    bool usbCard = false;
    std::vector<SpecRow> usbRows;
    std::optional<BoardInfo> office;
    bool operator==(const PageView&) const = default;
};

namespace PrinterPage {

// The record the page names the chosen printer after: the driver's, else the cable's while the
// chosen printer is on it.
std::optional<BoardInfo> displayRecord(const PrinterFacts& facts);
std::string printerName(const PrinterFacts& facts);
bool nameClash(const PrinterFacts& facts);
std::string subtitle(std::size_t local, std::size_t cloud, bool sweeping);
PageView view(const PrinterFacts& facts, bool open);

// Whether the row of two cards (each at least 354 wide, 12 apart) fits `width`.
inline constexpr int cardMinWidth = 354;
inline constexpr int cardGap = 12;
inline bool twoColumns(int width) {
    return width >= 2 * cardMinWidth + cardGap;
}

// The message of the firmware update's question: versions, then the release notes in `language`
// (at most 1500 characters, then "…").
std::string confirmText(const BoardInfo& record, const FwManifest& release, const std::string& language);

// The rename sheet's record: the network's, else the driver's of that serial, else the cable's.
struct RenameTarget {
    std::string serial; // upper case
    std::optional<BoardInfo> board;
    bool onCable = false;
};
RenameTarget renameTarget(const PrinterFacts& facts, const std::optional<BoardInfo>& network);

} // namespace PrinterPage

// One question of the page, with the value it acts on captured when it was asked.
struct PrinterQuestion {
    enum class Kind { forget, forgetCloud, update, steps, copy };
    Kind kind = Kind::forget;
    std::string title;
    std::string message;
    std::string accept;        // the acting button; empty for the steps (OK only)
    std::string cancel;        // the cancel-role button
    bool destructive = false;  // the acting button is destructive
    std::function<void()> act; // what the acting button does

    // Stop using the chosen printer (named `printerName`).
    static PrinterQuestion forget(const std::string& printerName, std::function<void()> forget);
    // Remove a joined printer: asks about its name, or its serial when it has none.
    static PrinterQuestion forgetCloud(const RemotePrinter& printer,
                                       std::function<void(const std::string& id)> forgetRemote);
    static PrinterQuestion update(const BoardInfo& record, const FwManifest& release,
                                  const std::string& language,
                                  std::function<void(const BoardInfo&, const FwManifest&)> start);
    static PrinterQuestion steps(FwOfferKind offer, const FwManifest& release);
    // Copy onto the update drive whose root is `driveRoot` (empty when none is mounted).
    static PrinterQuestion copy(const FwManifest& release, const std::string& driveRoot,
                                std::function<void(const FwManifest&)> copyToDrive);
};

// The page's hold on the directory's refresh loop: one token while the page is shown in a visible
// window, none otherwise, never two.
class WatchHold {
public:
    // Takes a token; the loop runs until the token is destroyed.
    using Take = std::function<std::shared_ptr<void>()>;
    explicit WatchHold(Take take) : take_(std::move(take)) {}

    void appear(bool windowVisible);
    void disappear();
    void windowVisible(bool visible);
    bool held() const { return holding_; }

private:
    void sync();
    Take take_;
    bool shown_ = false;
    bool visible_ = false;
    bool holding_ = false;
    std::shared_ptr<void> token_;
};

} // namespace vantrel
