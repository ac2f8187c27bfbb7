// The vocabulary of the printer protocol: sizes, message types and the codes
// that travel in the payloads.
//
// Every code is an `enum class` over its field's width, so a switch over one
// is checked by -Wswitch. A value read from the wire may lie outside the
// named ones (a newer printer): such values pass through unchanged and land in
// the `default` of a switch that has one.
#pragma once

#include <cstdint>
#include <type_traits>

namespace vantrel {

namespace VtlProtocol {

// The client's protocol version, sent in HELLO.
inline constexpr std::uint16_t version = 5;
inline constexpr int tcpPort = 9120;
// Bytes of the frame header: "QV", type, 0, payload length (U32).
inline constexpr int header = 8;
// The largest PAGE_DATA or FW_DATA payload the printer accepts.
inline constexpr int maxData = 65536;
// The largest payload of any other request.
inline constexpr int maxControl = 1024;
// The size of the pieces the client cuts page and firmware data into.
inline constexpr int dataChunk = 61440;
// The largest payload the client accepts from the printer.
inline constexpr int maxIncoming = 70000;

// JOB_REQ flag: the job is printed two-sided by hand.
inline constexpr int jobDuplex = 1;

// V32 page coding: a line may be coded against the line this many rows above.
inline constexpr int v32Span = 32;

// Limits of a printer name (characters, UTF-8 bytes) and a calibration value;
// the client enforces none of them.
inline constexpr int nameChars = 32;
inline constexpr int nameBytes = 96;
inline constexpr int calLimit = 2000;
// The most jobs one QUEUE frame reports.
inline constexpr int queueItems = 16;

} // namespace VtlProtocol

// The message type of a frame.
enum class VtlType : std::uint8_t {
    // requests (client to printer)
    hello = 0x01,
    status = 0x02,
    ping = 0x03,
    auth = 0x04,
    jobReq = 0x10,
    pageBegin = 0x11,
    pageData = 0x12,
    pageEnd = 0x13,
    jobEnd = 0x14,
    cancel = 0x15,
    queue = 0x16,
    set = 0x17,
    passEnd = 0x18,
    flipGo = 0x19,
    resume = 0x1A,
    trayOk = 0x1B,
    fwBegin = 0x20,
    fwData = 0x21,
    rmGet = 0x30,
    rmSet = 0x31,
    rmInvite = 0x32,
    rmDevice = 0x33,
    // answers and events (printer to client)
    helloOk = 0x81,
    statusR = 0x82,
    pong = 0x83,
    authOk = 0x84,
    jobOk = 0x90,
    jobWait = 0x91,
    jobNo = 0x92,
    jobEvent = 0x93,
    jobDone = 0x94,
    cancelOk = 0x95,
    pageGo = 0x96,
    pageAgain = 0x97,
    setDone = 0x98,
    dupEvent = 0x99,
    fwReady = 0xA0,
    fwResult = 0xA1,
    rmInfo = 0xB0,
    rmInviteOk = 0xB1,
    rmDone = 0xB2,
    err = 0xFF,
};

// The code of an ERR frame or a JOB_NO refusal; `none` when the printer gave none.
enum class VtlErrCode : std::uint16_t {
    none = 0,
    proto = 1,    // the request broke the protocol
    auth = 2,     // authentication refused
    busy = 3,     // busy with another job
    page = 4,     // a page the printer cannot take
    noPrint = 5,  // printing is not possible now
    updating = 6, // the firmware is being updated
    idle = 7,     // the session was quiet too long
    remote = 8,   // a remote grant expired (relay route)
    tray = 9,     // the paper tray needs attention
};

// The state of a two-sided job printed by hand (DUP_EVENT state).
enum class VtlDupState : std::uint8_t {
    none = 0,
    fronts = 1,   // the fronts are printing
    frontsIn = 2, // the fronts are out, waiting for the stack to be put back
    flip = 3,     // the stack is back; waiting for FLIP_GO
    backs = 4,    // the backs are printing
};

// How the printer ended a job (JOB_DONE outcome).
enum class VtlOutcome : std::uint8_t {
    printed = 0,
    failed = 1,
    canceled = 2,
};

// How a page is coded (PAGE_BEGIN enc). The system sends zlib and v32Zlib.
enum class VtlEncoding : std::uint8_t {
    raw = 0,
    zlib = 1,
    v32 = 2,
    v32Zlib = 3,
};

// The setting a SET request changes.
enum class VtlSetKey : std::uint8_t {
    name = 1,
    cal = 2,
    calClear = 3,
};

// The answer to a SET request (SET_DONE code).
enum class VtlSetCode : std::uint8_t {
    ok = 0,
    face = 1, // allowed only from the printer's own network or USB cable
    bad = 2,  // the value is out of range
    unknownKey = 3,
};

// RM_SET: turns printing from outside off or on, or wipes what the printer keeps of it.
enum class RmSetValue : std::uint8_t {
    off = 0,
    on = 1,
    wipe = 2,
};

// RM_DEVICE: what happens to one joined device.
enum class RmDeviceAction : std::uint8_t {
    extend = 1,
    remove = 2,
    block = 3,
    unblock = 4,
    unblockOld = 5, // unblock on a printer that does not list its blocked devices
};

// How long an invitation (RM_INVITE) or a device's right to print (RM_DEVICE) lasts.
enum class RmDuration : std::uint8_t {
    cancel = 0, // RM_INVITE: withdraw the open invitation
    minutes15 = 1,
    hour = 2,
    month = 3,
    forever = 4,
};

// The result of a remote-management request (RM_DONE code).
enum class RmCode : std::uint8_t {
    ok = 0,
    bad = 1,
    face = 2, // allowed only from the printer's own network or USB cable
    noDevice = 3,
    noTime = 4, // the printer does not know the time
    off = 5,    // printing from outside is off
    full = 6,   // the printer's device list is full
};

// Why the printer's link to the relay service last dropped (RM_INFO lastWhy).
enum class RmDropReason : std::uint8_t {
    none = 0,
    wifi = 1,   // its Wi-Fi was lost
    silent = 2, // the relay stopped answering
    closed = 3, // the relay closed the link
    broken = 4, // the connection broke
};

// The wire value of a code.
template <typename E> constexpr auto wire(E value) {
    return static_cast<std::underlying_type_t<E>>(value);
}

} // namespace vantrel
