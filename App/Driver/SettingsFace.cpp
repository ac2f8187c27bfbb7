/*
 * Passes every call straight to the driver, the name lookup by way of the driver's directory, and
 * keeps no state beyond the driver pointer. The references it gives out come from the driver, so
 * they must not be used once the driver is gone.
 */
#include "Driver/SettingsFace.h"

#include "Driver/Driver.h"

namespace vantrel {

// Const covers only the pointer held here: a const face still gives out settings that can be
// changed, and the same goes for the log.
AppSettings& SettingsFace::settings() const {
    return driver_->settings();
}

AppLog& SettingsFace::log() const {
    return driver_->log();
}

const Observable<std::int64_t>& SettingsFace::printDefaultsRevObservable() const {
    return driver_->printDefaultsRevObservable();
}

const std::optional<BoardInfo>& SettingsFace::board() const {
    return driver_->board();
}

const Observable<std::optional<BoardInfo>>& SettingsFace::boardObservable() const {
    return driver_->boardObservable();
}

const UsbState& SettingsFace::usb() const {
    return driver_->usb();
}

const Observable<UsbState>& SettingsFace::usbObservable() const {
    return driver_->usbObservable();
}

const std::vector<std::string>& SettingsFace::cableSerials() const {
    return driver_->cableSerials();
}

std::string SettingsFace::nameOf(const std::string& serial, const std::optional<BoardInfo>& record) const {
    return driver_->directory().nameOf(serial, record);
}

VtlSetResult SettingsFace::setOnPrinter(const std::string& serial,
                                        const std::function<VtlSetResult(VtlClient&)>& body) const {
    return driver_->setOnPrinter(serial, body);
}

TaskHandle<void> SettingsFace::spawn(std::function<void()> fn) const {
    return driver_->spawn(std::move(fn));
}

} // namespace vantrel
