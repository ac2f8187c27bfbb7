// The root view over the app's driver: what it shows (the status model built from the driver's
// published state, the job groups, the notices) and what its actions call (`ports`). Tells the view
// to redraw on every change the driver publishes. Main actor only.
#pragma once

#include "Driver/Driver.h"
#include "Root/RootView.h"
#include "ShellModel/Shell.h"

#include <functional>
#include <memory>
#include <vector>

namespace vantrel {

class DriverFeed final : public RootFeed {
public:
    DriverFeed(Driver& driver, Shell& shell);

    StatusModel status() const override;
    std::vector<JobGroup> groups() const override;
    std::string nameOf(const std::string& serial) const override;
    std::string chosenSerial() const override;
    NoticeCenter& notices() override { return driver_.notices(); }
    std::int64_t rev() const override { return driver_.rev(); }
    bool languageAuto() const override;

    // The Printer tab's dot: whether the firmware manager offers an update (none until it runs).
    bool firmwareOffer() const override { return firmwareOffer_ && firmwareOffer_(); }
    void setFirmwareOffer(std::function<bool()> offer) { firmwareOffer_ = std::move(offer); }

    std::optional<std::string> flipJob() const override;
    bool continueDuplex(const std::string& id) override;

    // The root controller's ports over the driver. `fromJob` makes the print-a-file pick of a
    // finished job away from the main actor (without it, a job for elsewhere is retried).
    RootController::Ports
    ports(std::function<void(const std::string&, RootController::Ports::PickDone)> fromJob = {});

private:
    Driver& driver_;
    Shell& shell_;
    std::vector<Connection> bag_;
    std::function<bool()> firmwareOffer_;
};

} // namespace vantrel
