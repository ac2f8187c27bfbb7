// The driver as the Settings and About screens see it: the app's settings and log, the chosen
// printer and the cable's, and writing a setting into a printer. A view of the driver, which stays
// the owner: one pointer, cheap to copy, valid while the driver lives. Main actor unless a member
// says otherwise.
#pragma once

#include "Driver/AppLog.h"
#include "Driver/AppSettings.h"
#include "Runtime/Observable.h"
#include "Runtime/Task.h"
#include "Status/BoardInfo.h"
#include "Status/UsbState.h"
#include "Vtl/VtlClient.h"
#include "Vtl/VtlMessages.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class Driver;

class SettingsFace {
public:
    explicit SettingsFace(Driver& driver) : driver_(&driver) {}

    AppSettings& settings() const;
    AppLog& log() const;
    // Raised when the default print options were saved from a job.
    const Observable<std::int64_t>& printDefaultsRevObservable() const;

    // The chosen printer's latest record, what the cable reports and our printers' serials there.
    const std::optional<BoardInfo>& board() const;
    const Observable<std::optional<BoardInfo>>& boardObservable() const;
    const UsbState& usb() const;
    const Observable<UsbState>& usbObservable() const;
    const std::vector<std::string>& cableSerials() const;
    // A printer's name as the lists show it.
    std::string nameOf(const std::string& serial, const std::optional<BoardInfo>& record) const;

    // Writes one setting into printer `serial` (Driver::setOnPrinter). Blocks: call it from a task.
    VtlSetResult setOnPrinter(const std::string& serial,
                              const std::function<VtlSetResult(VtlClient&)>& body) const;
    // A task of the driver's own, cancelled and waited for when the driver goes.
    TaskHandle<void> spawn(std::function<void()> fn) const;

private:
    Driver* driver_;
};

} // namespace vantrel
