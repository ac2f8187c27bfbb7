// The app's driver and the printer shared through the relay emulator (SharedPrinter): the driver
// runs on the test's main actor, a RunLoop on a ManualClock, at home in a private folder, sees the
// test's cable serials, and neither looks for the printer on the local network nor sweeps this
// machine's subnets. For tests that link the app's driver.
#pragma once

#include "Driver/Driver.h"
#include "Remote/RemoteBook.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/MainActor.h"
#include "Runtime/ManualClock.h"
#include "Runtime/RunLoop.h"
#include "SharedPrinter.h"
#include "Support/QuietDriver.h"
#include "Support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vantrel::test::shared {

struct SharedPrinterDriver : ::testing::Test {
    TempDir dir;
    std::filesystem::path home = dir / "home";
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000, 1'800'000'000'000);
    ClockOverride over{clock};
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(dir / "defaults.json");
    std::unique_ptr<SharedPrinter> printer;
    std::unique_ptr<Driver> driver;
    std::vector<std::string> cable; // the serials of the printers on the cable

    void SetUp() override { MainActor::install(loop); }
    void TearDown() override {
        driver.reset();
        loop->runUntilIdle();
        MainActor::install(nullptr);
        RemoteBook::setFile(std::nullopt);
    }

    // Shares a new printer (`door`: how its door behaves; `end`: fields that replace those of the
    // printer's end) and makes the driver's home; the options of a driver there, for the test to
    // finish and start.
    Driver::Options share(nlohmann::json door, const nlohmann::json& end = nlohmann::json::object()) {
        printer.reset(); // the old one puts the relay settings back as it goes
        printer = std::make_unique<SharedPrinter>(std::move(door), end);
        std::filesystem::create_directories(home);
        std::filesystem::permissions(home, std::filesystem::perms::owner_all);
        auto options = quietDriverOptions(home, defaults, clock);
        options.hooks.cableSerials = [this] { return cable; };
        return options;
    }
};

} // namespace vantrel::test::shared
