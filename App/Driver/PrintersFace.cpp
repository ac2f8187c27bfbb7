/*
 * Hands each call of the Printer tab straight on to the driver and holds no state but the pointer.
 * Const covers that pointer alone: choosing or forgetting through a const view still changes the
 * driver. The references handed back come from the driver, so copy a value that has to outlast it.
 */
#include "Driver/PrintersFace.h"

#include "Driver/Driver.h"

namespace vantrel {

// Read from the settings, not from the published record, so it can be set while board() is empty,
// as after a refresh that didn't reach the printer.
std::string PrintersFace::chosenSerial() const {
    return driver_->settings().printerSerial();
}

const std::optional<BoardInfo>& PrintersFace::board() const {
    return driver_->board();
}

const MachineState& PrintersFace::state() const {
    return driver_->state();
}

const UsbState& PrintersFace::usb() const {
    return driver_->usb();
}

bool PrintersFace::cloudOnly() const {
    return driver_->cloudOnly();
}

const std::vector<std::shared_ptr<JobRecord>>& PrintersFace::jobs() const {
    return driver_->jobs();
}

const Observable<std::optional<BoardInfo>>& PrintersFace::boardObservable() const {
    return driver_->boardObservable();
}

const Observable<MachineState>& PrintersFace::stateObservable() const {
    return driver_->stateObservable();
}

const Observable<UsbState>& PrintersFace::usbObservable() const {
    return driver_->usbObservable();
}

const Observable<std::int64_t>& PrintersFace::dirRevObservable() const {
    return driver_->dirRevObservable();
}

const Observable<std::int64_t>& PrintersFace::revObservable() const {
    return driver_->revObservable();
}

PrinterDirectory& PrintersFace::directory() const {
    return driver_->directory();
}

PrinterBook& PrintersFace::book() const {
    return driver_->book();
}

std::shared_ptr<RemoteLooks> PrintersFace::remote() const {
    return driver_->remote();
}

void PrintersFace::choose(const BoardInfo& record) const {
    driver_->choose(record);
}

void PrintersFace::chooseCable(const std::string& serial) const {
    driver_->chooseCable(serial);
}

void PrintersFace::useCloud(const RemotePrinter& printer) const {
    driver_->useCloud(printer);
}

void PrintersFace::forget() const {
    driver_->forget();
}

// If the book can't be written, the driver returns early and the printer stays joined; the caller
// gets no sign of it.
void PrintersFace::forgetRemote(const std::string& id) const {
    driver_->forgetRemote(id);
}

// Returns without waiting: the driver looks at each joined printer on a task of its own.
void PrintersFace::lookOutside() const {
    driver_->lookOutside();
}

VtlSetResult PrintersFace::setOnPrinter(const std::string& serial,
                                        const std::function<VtlSetResult(VtlClient&)>& body) const {
    return driver_->setOnPrinter(serial, body);
}

TaskHandle<void> PrintersFace::spawn(std::function<void()> fn) const {
    return driver_->spawn(std::move(fn));
}

} // namespace vantrel
