// The answers and events that a printer session hands to its owner.
//
// Texts in these records come from the printer: escape them (Log::escaped)
// before they go into a log line.
#pragma once

#include "Vtl/VtlProtocol.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

// HELLO_OK.
struct VtlHello {
    int proto = 0;
    std::string firmware;
    std::string serial;
    std::string model;
    std::string nonce;
    bool operator==(const VtlHello&) const = default;
};

// The answer to JOB_REQ: granted, wait in the printer's line, or refused.
struct VtlGrant {
    enum class Kind { ok, wait, no };
    Kind kind = Kind::ok;
    std::uint32_t jobId = 0;  // ok
    std::uint32_t ticket = 0; // wait
    int position = 0;         // wait
    int retryMs = 0;          // wait
    VtlErrCode code{};        // no
    std::string message;      // no

    static VtlGrant ok(std::uint32_t jobId) { return {Kind::ok, jobId, 0, 0, 0, {}, {}}; }
    static VtlGrant wait(std::uint32_t ticket, int position, int retryMs) {
        return {Kind::wait, 0, ticket, position, retryMs, {}, {}};
    }
    static VtlGrant no(VtlErrCode code, std::string message) {
        return {Kind::no, 0, 0, 0, 0, code, std::move(message)};
    }
    bool operator==(const VtlGrant&) const = default;
};

// JOB_EVENT.
struct VtlJobEvent {
    std::uint32_t jobId = 0;
    int phase = 0;
    int sheetsOut = 0;
    int pages = 0;
    int hold = 0;
    std::string message;
    bool operator==(const VtlJobEvent&) const = default;
};

// JOB_DONE.
struct VtlJobDone {
    std::uint32_t jobId = 0;
    VtlOutcome outcome{};
    int sheetsOut = 0;
    std::string end;
    std::string message;
    bool operator==(const VtlJobDone&) const = default;
};

// DUP_EVENT: the printer's state of a two-sided job printed by hand.
struct VtlDupEvent {
    std::uint32_t jobId = 0;
    VtlDupState state{};
    std::uint32_t token = 0;
    int fronts = 0;
    int secondsLeft = 0;
    bool gate = false;
    int skipped = 0;
    std::vector<int> skipPages;
    bool operator==(const VtlDupEvent&) const = default;
};

// One line of a QUEUE report.
struct VtlQueueItem {
    std::uint32_t tag = 0;
    int pages = 0;
    bool usb = false;
    bool operator==(const VtlQueueItem&) const = default;
};

// How waiting for PAGE_GO ended.
enum class PageGrant { go, done, refused, silent, again };

// A JOB_NO that arrived while no job request was waiting for it.
struct VtlRefusal {
    VtlErrCode code{};
    std::string message;
    bool operator==(const VtlRefusal&) const = default;
};

// SET_DONE.
struct VtlSetResult {
    VtlSetKey key{};
    VtlSetCode code{};
    std::string message;
    bool ok() const { return code == VtlSetCode::ok; }
    bool operator==(const VtlSetResult&) const = default;
};

// FW_RESULT.
struct VtlFwResult {
    bool ok = false;
    std::string code;
    std::string message;
    std::string version;
    bool operator==(const VtlFwResult&) const = default;
};

} // namespace vantrel
