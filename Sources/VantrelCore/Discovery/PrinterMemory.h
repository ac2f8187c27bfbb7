// The remembered chosen printer, as the core reads and writes it. The app's
// settings store implements it over its defaults of the same names.
#pragma once

#include <string>

namespace vantrel {

class PrinterMemory {
public:
    virtual ~PrinterMemory() = default;
    virtual std::string printerSerial() const = 0; // empty when none is chosen
    virtual void setPrinterSerial(const std::string& serial) = 0;
    virtual std::string printerIp() const = 0;
    virtual void setPrinterIp(const std::string& ip) = 0;
    virtual std::string printerHost() const = 0;
    virtual void setPrinterHost(const std::string& host) = 0;
};

} // namespace vantrel
