/*
 * Copies the Wi-Fi fields of a status record into a display card and grades signal strength.
 */
#include "Discovery/WifiCard.h"

namespace vantrel {

WifiCard WifiCard::of(const std::optional<BoardInfo>& record) {
    if (!record)
        return {};
    WifiCard card;
    card.connected = true;
    card.ssid = record->ssid;
    card.direct = record->viaDirectAp;
    card.channel = record->channel;
    card.ip = record->ip;
    card.host = record->host;
    // A 0 on any other route is kept as a reading.
    if (!(record->rssi == 0 && record->viaDirectAp))
        card.rssi = record->rssi;
    return card;
}

int WifiCard::bars(std::int64_t rssi) {
    if (rssi >= -55)
        return 4;
    if (rssi >= -66)
        return 3;
    if (rssi >= -77)
        return 2;
    return 1;
}

std::string WifiCard::signalKey(std::int64_t rssi) {
    static constexpr const char* keys[] = {"signal.bad", "signal.weak", "signal.fair", "signal.good"};
    // bars() gives 1 to 4, so the index is 0 to 3: -60 has 3 bars and gives "signal.fair".
    return keys[bars(rssi) - 1];
}

} // namespace vantrel
