// A print-a-file window's host that lists a table of printers the test fills: their settings, the
// chosen serial and the cable's record as the test sets them; it counts watches and keeps the
// options saved as the default.
#pragma once

#include "PrintFile/PrintFileHost.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

class TableHost final : public PrintFileHost {
public:
    std::vector<PrinterDirectory::Entry> targets;
    PrintSettings settings;
    std::string chosen;
    std::optional<BoardInfo> usb;
    int watches = 0;
    std::optional<JobPrintOptions> saved;

    std::vector<PrinterDirectory::Entry> printTargets() override { return targets; }
    PrintSettings printSettings() override { return settings; }
    std::string chosenSerial() override { return chosen; }
    std::optional<BoardInfo> usbBoard() override { return usb; }
    std::shared_ptr<void> watch() override {
        ++watches;
        return std::make_shared<int>(0);
    }
    void lookOutside() override {}
    bool sweeping() override { return false; }
    void saveDefaultPrintOptions(const JobPrintOptions& options) override { saved = options; }
};

} // namespace vantrel::test
