// The printer's remote-office records: who may print from outside, the open
// invitation, the log of remote prints and the health of the relay link.
// Times are whole seconds since 1970 by the printer's clock.
#pragma once

#include "Base/Bytes.h"
#include "Vtl/VtlProtocol.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

using RmFingerprint = std::array<std::uint8_t, 8>;

// One device joined to the printer for printing from outside.
struct RmDevice {
    RmFingerprint fp{};
    std::string name;
    int kind = 0;           // the kind of device, as the printer numbers them
    std::int64_t until = 0; // it may print from outside up to this time
    std::int64_t added = 0; // when it joined
    std::int64_t last = 0;  // when it last printed
    bool operator==(const RmDevice&) const = default;
};

// One print that came from outside.
struct RmLogLine {
    RmFingerprint fp{}; // the device that printed
    std::int64_t at = 0;
    int pages = 0;
    bool operator==(const RmLogLine&) const = default;
};

// One recent join of a device.
struct RmJoin {
    std::int64_t seq = 0; // the printer's number of the join
    RmFingerprint fp{};   // the device that joined
    std::int64_t until = 0;
    std::array<std::uint8_t, 4> code4{}; // the join's four-byte code
    bool operator==(const RmJoin&) const = default;
};

// The health of the printer's link to the relay service.
struct RmHealth {
    // Round-trip times of the link: the last one, the hour's average and its worst; absent when unknown.
    std::optional<int> rttMs;
    std::optional<int> avgMs;
    std::optional<int> maxMs;
    std::int64_t upSince = 0;  // since when the link is up
    int drops = 0;             // how often it dropped
    std::int64_t lastDrop = 0; // when it last dropped
    RmDropReason lastWhy{};    // and why
    std::string door;          // the relay door in use
    std::string colo;          // the relay's site
    bool operator==(const RmHealth&) const = default;
};

// When the printer last saw a device.
struct RmSeen {
    RmFingerprint fp{};
    int agoS = 0; // seconds ago
    bool operator==(const RmSeen&) const = default;
};

// RM_INFO.
struct RmInfo {
    static constexpr int connectedWithin = 150;

    bool on = false;      // printing from outside is on
    int link = 0;         // the state of the printer's link to the relay service
    std::int64_t now = 0; // the printer's clock at the moment of the answer
    std::string id;       // the printer's remote-office identifier
    std::vector<RmDevice> devices;
    int blocked = 0; // how many devices are blocked
    std::vector<RmLogLine> log;
    std::int64_t joins = 0; // how many joins the printer has counted
    std::vector<RmJoin> lastJoins;
    // The parts a newer printer adds; each absent when the payload ends before it.
    std::optional<RmHealth> health;
    std::optional<std::vector<RmSeen>> seen;
    std::optional<std::vector<RmFingerprint>> blockedDevices;

    // Nothing when the printer does not report who it has seen.
    std::optional<bool> connected(const RmFingerprint& fp) const;
    bool isBlocked(const RmFingerprint& fp) const;
    bool canUnblock() const { return blockedDevices.has_value(); }

    // Reads an RM_INFO payload; VtlFormatError "VTL frame too short" when it is cut.
    static RmInfo parse(ByteView payload);
    bool operator==(const RmInfo&) const = default;
};

// RM_INVITE_OK: the material of an invitation. `key` and `code` are secrets:
// they never go into a log.
struct RmInviteOk {
    std::string id;
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 16> code{};
    int lifeS = 0; // how many seconds the invitation lives
    bool operator==(const RmInviteOk&) const = default;
};

// RM_DONE.
struct RmDone {
    VtlType of{}; // the request it answers
    RmCode code{};
    std::string message;
    bool ok() const { return code == RmCode::ok; }
    bool operator==(const RmDone&) const = default;
};

} // namespace vantrel
