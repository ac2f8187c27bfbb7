// The driver as the Printer tab sees it: the chosen printer (record, state, cable), the printers
// found and joined, and the calls that choose, forget and rename one. A view of the driver, which
// stays the owner: one pointer, cheap to copy, valid while the driver lives. Main actor unless a
// member says otherwise.
#pragma once

#include "Discovery/PrinterBook.h"
#include "Discovery/PrinterDirectory.h"
#include "Jobs/JobRecord.h"
#include "Remote/RemoteBook.h"
#include "Remote/RemoteLooks.h"
#include "Runtime/Observable.h"
#include "Runtime/Task.h"
#include "Status/BoardInfo.h"
#include "Status/MachineState.h"
#include "Status/UsbState.h"
#include "Vtl/VtlClient.h"
#include "Vtl/VtlMessages.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class Driver;

class PrintersFace {
public:
    explicit PrintersFace(Driver& driver) : driver_(&driver) {}

    // The chosen printer: its serial (empty: none), latest record and state, what the cable
    // reports, and whether it is reached only through the relay.
    std::string chosenSerial() const;
    const std::optional<BoardInfo>& board() const;
    const MachineState& state() const;
    const UsbState& usb() const;
    bool cloudOnly() const;
    // The jobs, for a printer's count of the day.
    const std::vector<std::shared_ptr<JobRecord>>& jobs() const;

    // Each tells its listeners when it changed (Driver's published values).
    const Observable<std::optional<BoardInfo>>& boardObservable() const;
    const Observable<MachineState>& stateObservable() const;
    const Observable<UsbState>& usbObservable() const;
    const Observable<std::int64_t>& dirRevObservable() const; // the printers one can choose from
    const Observable<std::int64_t>& revObservable() const;    // the jobs

    // The printers found and remembered, and the health watcher of the joined ones.
    PrinterDirectory& directory() const;
    PrinterBook& book() const;
    std::shared_ptr<RemoteLooks> remote() const;

    void choose(const BoardInfo& record) const;
    void chooseCable(const std::string& serial) const;
    void useCloud(const RemotePrinter& printer) const;
    void forget() const;
    void forgetRemote(const std::string& id) const;
    void lookOutside() const;

    // Writes one setting into printer `serial` (Driver::setOnPrinter). Blocks: call it from a task.
    VtlSetResult setOnPrinter(const std::string& serial,
                              const std::function<VtlSetResult(VtlClient&)>& body) const;
    // A task of the driver's own, cancelled and waited for when the driver goes.
    TaskHandle<void> spawn(std::function<void()> fn) const;

private:
    Driver* driver_;
};

} // namespace vantrel
