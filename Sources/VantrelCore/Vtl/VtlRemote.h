// The printer's remote-office records: who may print from outside, the open
// invitation, the log of remote prints and the health of the relay link.
// Times are whole seconds since 1970 by the printer's clock.
#pragma once

#include "Base/Bytes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

using RmFingerprint = std::array<std::uint8_t, 8>;

struct RmDevice {
    RmFingerprint fp{};
    std::string name;
    int kind = 0;
    std::int64_t until = 0;
    std::int64_t added = 0;
    std::int64_t last = 0;
    bool operator==(const RmDevice&) const = default;
};

struct RmLogLine {
    RmFingerprint fp{};
    std::int64_t at = 0;
    int pages = 0;
    bool operator==(const RmLogLine&) const = default;
};

struct RmJoin {
    std::int64_t seq = 0;
    RmFingerprint fp{};
    std::int64_t until = 0;
    std::array<std::uint8_t, 4> code4{};
    bool operator==(const RmJoin&) const = default;
};

struct RmHealth {
    std::optional<int> rttMs;
    std::optional<int> avgMs;
    std::optional<int> maxMs;
    std::int64_t upSince = 0;
    int drops = 0;
    std::int64_t lastDrop = 0;
    int lastWhy = 0;
    std::string door;
    std::string colo;
    bool operator==(const RmHealth&) const = default;
};

struct RmSeen {
    RmFingerprint fp{};
    int agoS = 0;
    bool operator==(const RmSeen&) const = default;
};

// RM_INFO.
struct RmInfo {
    static constexpr int connectedWithin = 150;

    bool on = false;
    int link = 0;
    std::int64_t now = 0;
    std::string id;
    std::vector<RmDevice> devices;
    int blocked = 0;
    std::vector<RmLogLine> log;
    std::int64_t joins = 0;
    std::vector<RmJoin> lastJoins;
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
    int lifeS = 0;
    bool operator==(const RmInviteOk&) const = default;
};

// RM_DONE.
struct RmDone {
    int of = 0;
    int code = 0;
    std::string message;
    bool ok() const { return code == 0; }
    bool operator==(const RmDone&) const = default;
};

} // namespace vantrel
