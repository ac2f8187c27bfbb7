// The fixed constants of the printer protocol.
#pragma once

#include <cstdint>

namespace vantrel::VtlSpec {

// protocol
inline constexpr std::uint16_t version = 5;
// The same value stands in VtlProtocol. Neither header includes the other, so a change here has to
// be made there too.
inline constexpr int tcpPort = 9120;
inline constexpr int header = 8;
// Counts the payload alone: with the 8-byte header, a full frame is 65544 bytes.
inline constexpr int maxData = 65536;
inline constexpr int maxControl = 1024;
// 60 * 1024, which stays 4096 bytes under maxData. A page of 200000 bytes makes three full pieces
// and a last one of 15680.
inline constexpr int dataChunk = 61440;
inline constexpr int maxIncoming = 70000;

// requests (client to printer)
inline constexpr std::uint8_t hello = 0x01;
// Requests keep the top bit clear and answers set it, so a new type must stay on its side of 0x80.
inline constexpr std::uint8_t status = 0x02;
inline constexpr std::uint8_t ping = 0x03;
inline constexpr std::uint8_t auth = 0x04;
inline constexpr std::uint8_t jobReq = 0x10;
inline constexpr std::uint8_t pageBegin = 0x11;
inline constexpr std::uint8_t pageData = 0x12;
inline constexpr std::uint8_t pageEnd = 0x13;
inline constexpr std::uint8_t jobEnd = 0x14;
inline constexpr std::uint8_t cancel = 0x15;
inline constexpr std::uint8_t queue = 0x16;
inline constexpr std::uint8_t set = 0x17;
inline constexpr std::uint8_t passEnd = 0x18;
inline constexpr std::uint8_t flipGo = 0x19;
inline constexpr std::uint8_t resume = 0x1A;
inline constexpr std::uint8_t trayOk = 0x1B;
inline constexpr std::uint8_t fwBegin = 0x20;
inline constexpr std::uint8_t fwData = 0x21;
inline constexpr std::uint8_t rmGet = 0x30;
inline constexpr std::uint8_t rmSet = 0x31;
inline constexpr std::uint8_t rmInvite = 0x32;
inline constexpr std::uint8_t rmDevice = 0x33;

// answers and events (printer to client)
inline constexpr std::uint8_t helloOk = 0x81;
// The answer is often the request plus 0x80, as with status 0x02 and 0x82, but not by rule:
// pageBegin is 0x11, while 0x91 is jobWait.
inline constexpr std::uint8_t statusR = 0x82;
inline constexpr std::uint8_t pong = 0x83;
inline constexpr std::uint8_t authOk = 0x84;
inline constexpr std::uint8_t jobOk = 0x90;
inline constexpr std::uint8_t jobWait = 0x91;
inline constexpr std::uint8_t jobNo = 0x92;
inline constexpr std::uint8_t jobEvent = 0x93;
inline constexpr std::uint8_t jobDone = 0x94;
inline constexpr std::uint8_t cancelOk = 0x95;
inline constexpr std::uint8_t pageGo = 0x96;
inline constexpr std::uint8_t pageAgain = 0x97;
inline constexpr std::uint8_t setDone = 0x98;
inline constexpr std::uint8_t dupEvent = 0x99;
inline constexpr std::uint8_t fwReady = 0xA0;
inline constexpr std::uint8_t fwResult = 0xA1;
inline constexpr std::uint8_t rmInfo = 0xB0;
inline constexpr std::uint8_t rmInviteOk = 0xB1;
inline constexpr std::uint8_t rmDone = 0xB2;
inline constexpr std::uint8_t err = 0xFF;

// JOB_REQ flag: the job is printed two-sided by hand
inline constexpr int jobDuplex = 1;

// two-sided states (DUP_EVENT state)
inline constexpr int dupNone = 0;
// These are plain ints, so a VtlDupState must pass through wire() or a cast before it can be
// compared with them.
inline constexpr int dupFronts = 1;
inline constexpr int dupFrontsIn = 2;
inline constexpr int dupFlip = 3;
inline constexpr int dupBacks = 4;

// ERR codes
inline constexpr int eProto = 1;
// The codes start at 1; zero is VtlErrCode::none and has no constant here.
inline constexpr int eAuth = 2;
inline constexpr int eBusy = 3;
inline constexpr int ePage = 4;
inline constexpr int eNoPrint = 5;
inline constexpr int eUpdating = 6;
inline constexpr int eIdle = 7;
inline constexpr int eRemote = 8;
inline constexpr int eTray = 9;

// RM_SET values
inline constexpr int rmOff = 0;
inline constexpr int rmOn = 1;
inline constexpr int rmWipe = 2;

// RM_DEVICE actions
inline constexpr int rmExtend = 1;
inline constexpr int rmRemove = 2;
inline constexpr int rmBlock = 3;
inline constexpr int rmUnblock = 4;
// Goes with a printer for which RmInfo::canUnblock() is false.
inline constexpr int rmUnblockOld = 5;

// RM_DONE codes
inline constexpr int rmcOk = 0;
inline constexpr int rmcBad = 1;
// Bad is 1 and face is 2 here, but setFace is 1 and setBad is 2, so the two sets of codes must not
// share a check.
inline constexpr int rmcFace = 2;
inline constexpr int rmcNoDevice = 3;
inline constexpr int rmcNoTime = 4;
inline constexpr int rmcOff = 5;
inline constexpr int rmcFull = 6;

// durations (RM_INVITE, RM_DEVICE)
inline constexpr int durCancel = 0;
// A choice from a list, not a length: 1 stands for fifteen minutes and 2 for an hour.
inline constexpr int dur15m = 1;
inline constexpr int dur1h = 2;
inline constexpr int dur1Month = 3;
inline constexpr int durForever = 4;

// relay-drop reasons (RM_INFO lastWhy)
inline constexpr int rmwNone = 0;
// RmInfo::parse casts the byte without a range check, so values above rmwBroken can turn up in
// lastWhy.
inline constexpr int rmwWifi = 1;
inline constexpr int rmwSilent = 2;
inline constexpr int rmwClosed = 3;
inline constexpr int rmwBroken = 4;

// JOB_DONE outcomes
inline constexpr int outPrinted = 0;
// As printed is zero, a VtlJobDone whose outcome was never filled in reads as printed, not as
// failed.
inline constexpr int outFailed = 1;
inline constexpr int outCanceled = 2;

// page encodings (PAGE_BEGIN enc)
inline constexpr std::uint8_t encRaw = 0;
inline constexpr std::uint8_t encZlib = 1;
inline constexpr std::uint8_t encV32 = 2;
// Belongs to a page coded with v32 on, whose groups start with two bytes; encZlib belongs to
// one-byte group headers. The encoding sent must match how the coder was started.
inline constexpr std::uint8_t encV32Zlib = 3;
// VtlPageCoder takes its span from VtlProtocol and writes it as the reference byte, so the value
// has to fit in eight bits.
inline constexpr int v32Span = 32;

// SET keys
inline constexpr std::uint8_t setKeyName = 1;
inline constexpr std::uint8_t setKeyCal = 2;
inline constexpr std::uint8_t setKeyCalClear = 3;

// SET_DONE codes
inline constexpr int setOk = 0;
inline constexpr int setFace = 1;
inline constexpr int setBad = 2;
inline constexpr int setUnknownKey = 3;

// limits
inline constexpr int nameChars = 32;
// Three bytes for each of 32 characters. Both limits matter: of four-byte characters only 24 fit.
inline constexpr int nameBytes = 96;
inline constexpr int calLimit = 2000;
inline constexpr int queueItems = 16;

} // namespace vantrel::VtlSpec
