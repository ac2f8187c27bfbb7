/*
 * Forwards the model's questions to the driver at the moment of each call and keeps no copy, so
 * two calls in a row can give different answers. The adapter holds a plain reference: the driver
 * has to outlive any host that `driverHost` hands out, although the host itself is shared.
 */
#include "PrintFile/PrintFileHost.h"

#include "Driver/Driver.h"

namespace vantrel {

namespace {

class DriverHost final : public PrintFileHost {
public:
    explicit DriverHost(Driver& driver) : driver_(driver) {}
    std::vector<PrinterDirectory::Entry> printTargets() override { return driver_.printTargets(); }
    PrintSettings printSettings() override { return driver_.settings().printSettings(); }
    std::string chosenSerial() override { return driver_.settings().printerSerial(); }
    std::optional<BoardInfo> usbBoard() override { return driver_.usb().board; }
    std::shared_ptr<void> watch() override { return driver_.directory().watch(); }
    void lookOutside() override { driver_.lookOutside(); }
    bool sweeping() override { return driver_.directory().sweeping(); }
    void saveDefaultPrintOptions(const JobPrintOptions& options) override {
        driver_.saveDefaultPrintOptions(options);
    }

private:
    Driver& driver_;
};

} // namespace

std::shared_ptr<PrintFileHost> driverHost(Driver& driver) {
    return std::make_shared<DriverHost>(driver);
}

} // namespace vantrel
