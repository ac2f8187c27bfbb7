// The printer's status record: what one printer said about itself at one moment.
//
// The printer describes itself in one JSON object, the same over HTTP
// (GET /api/info) and in the protocol's STATUS reply; `parse` reads it leniently:
// missing keys, wrong types and out-of-range values fall back to the empty
// value, and only text that is not a JSON object fails. The printer's name and
// host name, which the app keeps and shows, are cut to `maxNameBytes` and
// `maxHostBytes` on a character boundary.
#pragma once

#include "Base/Bytes.h"
#include "Status/PrinterFault.h"
#include "Status/QueuedJob.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

struct BoardInfo {
    // A printer takes names of at most 96 bytes; a host name has at most 253 characters.
    static constexpr std::size_t maxNameBytes = 96;
    static constexpr std::size_t maxHostBytes = 253;

    // The printer's stored print shift, in hundredths of a millimetre.
    struct Cal {
        std::int64_t x = 0;
        std::int64_t y = 0;
        bool operator==(const Cal&) const = default;
    };

    std::string serial;            // "sn", upper case
    std::int64_t proto = 0;        // protocol level, 0 when not reported
    std::string ip;                // dotted IPv4
    std::string host;              // network host name
    std::string firmware;          // "fw"
    std::int64_t pagesPrinted = 0; // lifetime page counter
    bool ready = false;
    std::int64_t engineStatus = 0;                  // 16-bit status word, sent as hexadecimal text
    std::int64_t engineId = 0;                      // 16-bit engine identifier, sent as hexadecimal text
    MachineFault machineFault = MachineFault::none; // as sent: 1...9 faults, any other number none
    BoardJobPhase jobPhase = BoardJobPhase::idle;   // as sent: 0...6
    std::int64_t jobId = 0;
    std::string jobVia; // "remote" for a job that came through the relay
    std::string jobEnd;
    std::int64_t jobPage = 0;
    std::int64_t jobPages = 0;
    std::string jobOwner;
    std::string jobName;
    std::string jobUser;
    std::vector<QueuedJob> queue; // the printer's own queue, in its order
    std::int64_t queueTotal = 0;  // may be larger than the list
    std::string name;             // the name the owner gave the printer
    std::optional<Cal> cal;
    std::string directNet; // the printer's own access point
    bool duplex = false;
    bool trayGate = false; // paper waits in the bottom tray
    std::int64_t flipSeconds = 0;
    bool lastJobFailed = false;
    std::int64_t rssi = 0; // dBm
    std::int64_t channel = 0;
    bool linkWeak = false;
    bool viaDirectAp = false; // reached over the printer's own access point
    std::int64_t uptimeSeconds = 0;
    std::string ssid;
    std::optional<std::int64_t> ota; // -1 cable only, 0 idle, 1...3 update running
    std::int64_t otaPercent = 0;     // 0...100
    bool viaUsb = false;             // set by the USB readers, never by `parse`
    std::optional<bool> remoteOn;    // absent when the printer does not say
    std::int64_t remoteLink = 0;
    std::int64_t remoteEvents = 0;
    std::string remoteId;
    bool viaRemote = false; // set by the relay transport, never by `parse`

    bool operator==(const BoardInfo&) const = default;

    // Reads the printer's status JSON. Throws JsonError for text that is not JSON
    // (or too large or too deeply nested), TransportError "not a JSON object" for
    // JSON whose top level is an array.
    static BoardInfo parse(ByteView json);

    // `name`, else the short host, else the serial.
    std::string displayName() const;
    // "vantrel-1a2b.local" -> "VANTREL-1A2B"; only a lower-case ".local" is dropped.
    static std::string shortHost(std::string_view host);

    bool updating() const { return ota && *ota >= 1 && *ota <= 3; }
    bool cableOnly() const { return ota && *ota == -1; }
    bool canOta() const { return ota && *ota >= 0 && *ota <= 3; }
    bool idle() const { return jobPhase == BoardJobPhase::idle && !updating(); }
    bool speaksVtl() const { return proto > 0; }
    bool canRemote() const { return proto >= 4; }
    bool jobRemote() const { return jobVia == "remote"; }
    // A printer of this kind: a 12-character upper-case hexadecimal serial and a firmware text.
    bool looksLikeVantrel() const;
};

} // namespace vantrel
