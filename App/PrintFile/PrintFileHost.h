// What the print-a-file window's model needs of the app's controller: the printers a file can
// go to, the print settings, the chosen printer and what the cable reported. The app gives the
// driver (`DriverHost`); model tests give a table of their own.
#pragma once

#include "Discovery/PrinterDirectory.h"
#include "Jobs/JobPrintOptions.h"
#include "Jobs/PrintSettings.h"
#include "Status/BoardInfo.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class Driver;

class PrintFileHost {
public:
    virtual ~PrintFileHost() = default;
    // The printers a file can be sent to, in the order shown.
    virtual std::vector<PrinterDirectory::Entry> printTargets() = 0;
    // The app's print settings (this computer's defaults).
    virtual PrintSettings printSettings() = 0;
    // The chosen printer's serial ("printerSerial"), or empty.
    virtual std::string chosenSerial() = 0;
    // The status record read over the USB cable, if any.
    virtual std::optional<BoardInfo> usbBoard() = 0;
    // Keeps the printer list fresh while the token lives.
    virtual std::shared_ptr<void> watch() = 0;
    // One look at the printers joined through the relay.
    virtual void lookOutside() = 0;
    // A network sweep for printers is under way.
    virtual bool sweeping() = 0;
    // Saves `options` as this computer's default print options.
    virtual void saveDefaultPrintOptions(const JobPrintOptions& options) = 0;
};

// The driver as the model's host (main actor).
std::shared_ptr<PrintFileHost> driverHost(Driver& driver);

} // namespace vantrel
