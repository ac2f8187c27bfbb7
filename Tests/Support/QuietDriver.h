// The options of a driver for tests that drive it by hand: at home in `home` on `clock`, with no
// install log, no print runs of its own, no cable, no look-up of a printer on the local network and
// no sweep of this machine's subnets. A test sets what it needs on top (a port, a cable, runs).
// For tests that link the app's driver.
#pragma once

#include "Driver/Driver.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

inline Driver::Options quietDriverOptions(const std::filesystem::path& home,
                                          std::shared_ptr<Defaults> defaults, std::shared_ptr<Clock> clock) {
    Driver::Options options;
    options.home = home;
    options.defaults = std::move(defaults);
    options.clock = std::move(clock);
    options.installLog = false;
    options.hooks.makeRun = [](const std::shared_ptr<JobRecord>&, const std::string&, const std::string&) {
        return std::shared_ptr<JobRun>();
    };
    options.hooks.cableSerials = [] { return std::vector<std::string>{}; };
    options.hooks.interfaces = [] { return std::vector<NetInterface>{}; };
    options.hooks.resolve = [](const std::string&) { return std::optional<BoardInfo>(); };
    return options;
}

} // namespace vantrel::test
