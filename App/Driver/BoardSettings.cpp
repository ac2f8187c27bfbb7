// Settings that live in the printer itself, written over the printer protocol: over the USB
// cable when the printer is on it (the port's gate shared with jobs and the USB watch, a wait
// bounded for an interactive command), otherwise over the local network; then the app's
// picture of the printer is brought up to date from the status read after a done setting.
#include "Base/Ascii.h"
#include "Base/Error.h"
#include "Discovery/PrinterSet.h"
#include "Driver/Driver.h"
#include "Runtime/CancellationError.h"
#include "Vtl/TcpVtlLink.h"

#include <algorithm>
#include <shared_mutex>
#include <stop_token>

namespace vantrel {

VtlSetResult Driver::setOnPrinter(const std::string& serial,
                                  const std::function<VtlSetResult(VtlClient&)>& body) {
    // The caller's task is not the driver's: the driver going cancels the setting as the
    // caller's cancel would, and waits for it to leave before anything it uses goes.
    std::shared_lock in(gate_->lock);
    if (!gate_->open)
        throw CancellationError();
    std::stop_source stop;
    std::stop_callback byCaller(Task::currentStop(), [&stop] { stop.request_stop(); });
    std::stop_callback byDriver(gate_->closing.get_token(), [&stop] { stop.request_stop(); });
    const Task::Scope scope(stop.get_token());
    return writeSetting(serial, body);
}

VtlSetResult Driver::writeSetting(const std::string& serial,
                                  const std::function<VtlSetResult(VtlClient&)>& body) {
    const std::string wanted = asciiUpper(serial);
    std::optional<UsbPrinterInfo> onCable;
    const auto cable = usbWatch_->cable();
    if (std::any_of(cable.begin(), cable.end(),
                    [&](const std::string& s) { return asciiUpper(s) == wanted; }))
        onCable = usbWatch_->mineOnCable(usbWatch_->usb().list(), wanted);

    if (onCable) {
        const PortWait wait{Task::currentStop(), PortGate::commandLimitMs};
        const auto outcome = PrinterSet::run(
            wanted, setClientName,
            [watch = usbWatch_, info = *onCable, wait] { return watch->openLink(info, wait); }, body);
        if (outcome.result.ok() && outcome.status) {
            const BoardInfo& record = *outcome.status;
            onMain([&] {
                book_->remember(record.serial, record.ip, record.host, record.name);
                if (!record.ip.empty())
                    directory_->found(record);
                else
                    bump(dirRev_);
                usbWatch_->soon();
                refreshSoon();
            });
        }
        return outcome.result;
    }

    std::optional<BoardInfo> record = directory_->net(wanted);
    if (!record || record->ip.empty())
        record = resolve(wanted);
    if (!record || record->ip.empty())
        throw TransportError("printer " + wanted + " not found");
    const auto outcome = PrinterSet::run(
        wanted, setClientName,
        [ip = record->ip, port = printerPort_] { return TcpVtlLink::connect(ip, port); }, body);
    if (outcome.result.ok() && outcome.status) {
        onMain([&] {
            if (wanted == asciiUpper(chosenSerial()))
                publish(outcome.status); // tells the directory too
            else
                directory_->found(*outcome.status);
        });
    }
    return outcome.result;
}

} // namespace vantrel
