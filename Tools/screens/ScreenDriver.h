// A driver in a private folder on a main actor of its own, for one picture: no printer to reach,
// no cable, no sweep; "A1B2C3D4E5F6" is the chosen printer and the driver speaks the current
// language. The folder goes with it.
#pragma once

#include "Driver/Driver.h"
#include "PrivateFolder.h"
#include "Runtime/MainActor.h"
#include "Runtime/RunLoop.h"
#include "Text/L10n.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace vantrel::screens {

struct ScreenDriver {
    PrivateFolder folder;
    std::filesystem::path dir = folder.path();
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    std::shared_ptr<Executor> before = MainActor::install(loop);
    std::unique_ptr<Driver> driver;

    // `kind` names the folder: a fresh vantrel-screens-<kind>-XXXXXX in the system's temporary folder.
    explicit ScreenDriver(const std::string& kind) : folder("vantrel-screens-" + kind) {
        Driver::Options options;
        options.home = dir / "home";
        options.defaults = std::make_shared<Defaults>(dir / "defaults.json");
        options.defaults->set("language", L10n::shared().code()); // the driver applies its setting
        options.installLog = false;
        options.hooks.cableSerials = [] { return std::vector<std::string>{}; };
        options.hooks.interfaces = [] { return std::vector<NetInterface>{}; };
        options.hooks.resolve = [](const std::string&) { return std::optional<BoardInfo>(); };
        driver = std::make_unique<Driver>(std::move(options));
        driver->settings().setPrinterSerial("A1B2C3D4E5F6");
    }
    ~ScreenDriver() {
        driver.reset();
        loop->runUntilIdle();
        MainActor::install(before);
    }
    ScreenDriver(const ScreenDriver&) = delete;
    ScreenDriver& operator=(const ScreenDriver&) = delete;
};

} // namespace vantrel::screens
