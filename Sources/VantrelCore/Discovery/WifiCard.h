// The Wi-Fi facts of a printer reduced for display, and the signal wording.
#pragma once

#include "Status/BoardInfo.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel {

struct WifiCard {
    bool connected = false; // a status record was there
    std::string ssid;
    bool direct = false;              // reached over the printer's own access point
    std::optional<std::int64_t> rssi; // dBm; none when the printer has no reading
    std::int64_t channel = 0;
    std::string ip;
    std::string host;

    bool operator==(const WifiCard&) const = default;

    // An rssi of 0 over the printer's own access point means "no reading".
    static WifiCard of(const std::optional<BoardInfo>& record);
    // 4 at -55 dBm or more, 3 down to -66, 2 down to -77, else 1.
    static int bars(std::int64_t rssi);
    // "signal.good", "signal.fair", "signal.weak" or "signal.bad", by the same steps.
    static std::string signalKey(std::int64_t rssi);
};

} // namespace vantrel
