// What this device, the printer and the relay agree on byte for byte, apart from
// the Noise messages themselves: invitations, the prologue, the hello and the
// welcome, admission tickets, base64url text and the relay's close codes.
//
// Everything here is a pure function: no state, no locks, no input or output.
// Readers of outside text or bytes (`fromB64Url`, `parseInvite`, `classify`,
// `parseWelcome`) give nothing for malformed input and never throw.
//
// Invitation: "<printer id>.<b64url printer key>.<b64url code>" (83 characters),
// carried after the "#" of "https://<invite host>/r#..." or "brindle://invite#...".
// Printer id: 16 characters "a"-"z", "2"-"7". Printer key: 32 bytes (X25519). Code: 16 bytes.
//
// Hello (this device's handshake payload): 1, kind, n (0-32), n name bytes, then
// 0, or 1 and the 16 code bytes. Welcome (the printer's answer): verdict, until
// (u32 LE), now (u32 LE), n, name, m, serial: exactly 11 + n + m bytes.
//
// Admission ticket: the first 16 bytes of SHA-256(label | printer id | proof),
// label "KEL-OPEN/1|inv|" with the invitation code or "KEL-OPEN/1|dev|" with this
// device's public key.
#pragma once

#include "Base/Bytes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// What the printer decided about this device. The values are the wire's.
enum class RemoteVerdict : std::uint8_t {
    ok,
    joined,
    expired,
    unknown,
    badInvite,
    full,
    blocked,
    off,
    noTime
};

inline constexpr std::array<RemoteVerdict, 9> allRemoteVerdicts = {
    RemoteVerdict::ok,      RemoteVerdict::joined,    RemoteVerdict::expired,
    RemoteVerdict::unknown, RemoteVerdict::badInvite, RemoteVerdict::full,
    RemoteVerdict::blocked, RemoteVerdict::off,       RemoteVerdict::noTime};

// Any value outside 0-8 (negative ones too) is `unknown`.
RemoteVerdict remoteVerdictOf(std::int64_t value);
// Nothing outside 0-8.
std::optional<RemoteVerdict> remoteVerdictFromRaw(std::int64_t value);
// The stored name ("Ok", "Joined", "BadInvite", ...), compared exactly.
std::string_view remoteVerdictName(RemoteVerdict verdict);
std::optional<RemoteVerdict> remoteVerdictNamed(std::string_view name);
// True for `ok` and `joined`.
bool remoteVerdictOpen(RemoteVerdict verdict);

// The kind of device that says hello; this app is always `mac` on the wire.
enum class RemoteKind : std::uint8_t { other, iPhone, android, windows, mac };
// Any value outside 0-4 is `other`.
RemoteKind remoteKindOf(std::int64_t value);

namespace RemoteWire {

inline constexpr std::size_t codeLength = 16;
inline constexpr std::size_t keyLength = 32;
inline constexpr std::size_t nameBytes = 32;
inline constexpr std::string_view prologuePrefix = "KEL-VANTREL-REMOTE/1|";

// WebSocket close codes of the relay on a device socket.
inline constexpr int closeBad = 4400;
inline constexpr int closeDenied = 4403;
inline constexpr int closeOffline = 4404;
inline constexpr int closeGone = 4410;
inline constexpr int closeTooBig = 4413;
inline constexpr int closeLimit = 4429;

struct Invite {
    std::string printerId; // lower case
    Bytes printerKey;      // 32 bytes
    Bytes code;            // 16 bytes

    std::string fragment() const;
    // "https://<invite host>/r#<fragment>"; the host is configuration.
    std::string webLink() const;
    std::string appLink() const;
    bool operator==(const Invite&) const = default;
};

struct Welcome {
    RemoteVerdict verdict = RemoteVerdict::unknown;
    std::int64_t until = 0; // seconds of the printer's clock; 0 = no end
    std::int64_t now = 0;   // the printer's clock when it answered
    std::string printerName;
    std::string serial;

    bool open() const { return remoteVerdictOpen(verdict); }
    bool operator==(const Welcome&) const = default;
};

enum class Scan { invite, brokenInvite, notOurs };

// Standard base64 with "-" for "+", "_" for "/" and no "=".
std::string b64Url(ByteView bytes);
// Nothing for the empty text, any character outside the URL-safe alphabet
// ("=" and white space included), or a length of 1 more than a multiple of 4.
std::optional<Bytes> fromB64Url(std::string_view text);

bool isPrinterId(std::string_view text);
// `prologuePrefix` followed by the printer id (37 bytes for a valid id).
Bytes prologue(std::string_view printerId);
// `code`, when given, must be 16 bytes (std::invalid_argument otherwise).
Bytes hello(RemoteKind kind, std::optional<std::string_view> name, std::optional<ByteView> code);
std::optional<Welcome> parseWelcome(ByteView bytes);
Bytes ticketInvite(std::string_view printerId, ByteView code);
Bytes ticketDevice(std::string_view printerId, ByteView devicePublicKey);
// The name as the hello carries it: trimmed of white space at both ends, cut to
// 32 bytes on a character boundary.
std::string deviceName(std::string_view name);
// Accepts the web link, the app link and the bare fragment, with white space
// anywhere (a link broken over lines) and the printer id in either case.
std::optional<Invite> parseInvite(std::optional<std::string_view> text);
// For text read from a QR code: an invitation, a damaged link of ours, or not ours.
Scan classify(std::optional<std::string_view> text);

} // namespace RemoteWire
} // namespace vantrel
