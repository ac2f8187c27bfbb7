// The driver as a print-a-file window's host, with the printer emulator as the one printer listed
// (tests' drivers sweep nothing).
#pragma once

#include "PrintFile/PrintFileHost.h"

#include <memory>
#include <string>
#include <vector>

namespace vantrel::test {

class EmulatorHost final : public PrintFileHost {
public:
    EmulatorHost(Driver& driver, BoardInfo board)
        : driver_(driver), base_(driverHost(driver)), board_(std::move(board)) {}
    std::vector<PrinterDirectory::Entry> printTargets() override {
        return {{board_.serial, board_, false, "Emulator"}};
    }
    PrintSettings printSettings() override { return base_->printSettings(); }
    std::string chosenSerial() override { return base_->chosenSerial(); }
    std::optional<BoardInfo> usbBoard() override { return base_->usbBoard(); }
    std::shared_ptr<void> watch() override { return std::make_shared<int>(0); }
    void lookOutside() override {}
    bool sweeping() override { return false; }
    void saveDefaultPrintOptions(const JobPrintOptions& options) override {
        driver_.saveDefaultPrintOptions(options);
    }

private:
    Driver& driver_;
    std::shared_ptr<PrintFileHost> base_;
    BoardInfo board_;
};

} // namespace vantrel::test
