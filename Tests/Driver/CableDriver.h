// A driver whose chosen printer is the printer emulator `printer` on the emulated USB cable: plugged
// in as device 5 under `serial`, seen by the driver's USB watch before this answers. The driver
// sweeps no subnet and holds off sleep through no system bus.
#pragma once

#include "Driver/Driver.h"
#include "EmulatedUsbCable.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::test {

inline std::unique_ptr<Driver> cableDriver(const std::filesystem::path& home,
                                           const std::shared_ptr<Defaults>& defaults, EmulatedUsbCable& cable,
                                           const std::string& serial, PrinterEmulator& printer) {
    defaults->set("printerSerial", serial);
    cable.plug(5, serial, &printer);
    Driver::Options options;
    options.home = home;
    options.defaults = defaults;
    options.installLog = false;
    options.usb = cable.cable();
    // No system bus here (and none under ThreadSanitizer, which does not see into Qt's D-Bus thread).
    options.hooks.beginActivity = [] { return std::uint64_t{1}; };
    options.hooks.endActivity = [](std::uint64_t) {};
    options.hooks.interfaces = [] { return std::vector<NetInterface>{}; }; // no sweep
    auto driver = std::make_unique<Driver>(std::move(options));
    driver->usbWatch().passNow(); // the watch has seen the cable
    return driver;
}

} // namespace vantrel::test
