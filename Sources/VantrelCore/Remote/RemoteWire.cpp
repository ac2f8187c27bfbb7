/*
 * Encodes and decodes invitations, the hello and welcome payloads and admission tickets. Builders
 * append their fields in wire order; readers measure the input first and return nothing when a
 * length or character does not fit. `parseInvite` strips white space, splits the text and hands
 * the parts to `isPrinterId` and `fromB64Url`; `classify` tries `parseInvite` first and only then
 * compares link beginnings. The invite host comes from the configuration, everything else from the
 * arguments and constants.
 */
#include "Remote/RemoteWire.h"

#include "Base/Ascii.h"
#include "Base/Config.h"
#include "Base/Utf8.h"
#include "Remote/Noise.h"

#include <stdexcept>

namespace vantrel {

namespace {

// Indexed by the numeric value of RemoteVerdict, so the order must match the enum.
constexpr std::array<std::string_view, 9> verdictNames = {
    "Ok", "Joined", "Expired", "Unknown", "BadInvite", "Full", "Blocked", "Off", "NoTime"};

// The code point at `i` and its length in bytes; a byte that starts no valid
// sequence counts as one code point of its own that is no space.
std::pair<char32_t, std::size_t> codePointAt(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length: 0xE2 means 3, while a continuation byte such
    // as 0x85 fits no pattern and gives 0.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > s.size())
        return {0xfffd, 1};
    // The shift strips the length marker, leaving 5, 4 or 3 payload bits for 2, 3 or 4 bytes. E2
    // 80 89 starts as 2, becomes 0x80 and ends as 0x2009, a thin space.
    char32_t cp = len == 1 ? b : b & (0x7f >> len);
    for (std::size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xc0) != 0x80)
            return {0xfffd, 1};
        cp = (cp << 6) | (c & 0x3f);
    }
    return {cp, len};
}

// White space and line breaks: the Unicode space separators, tab, the line and
// paragraph separators and the ASCII and Unicode line ends.
bool isSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

std::string_view trimmed(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        auto [cp, len] = codePointAt(s, start);
        if (!isSpace(cp))
            break;
        start += len;
    }
    // `end` is one past the last character that is no space, so text of spaces alone gives an
    // empty view. For " a b " `start` is 1 and `end` moves to 2, then 4, which leaves "a b". The
    // result points into the caller's text.
    std::size_t end = start;
    for (std::size_t i = start; i < s.size();) {
        auto [cp, len] = codePointAt(s, i);
        i += len;
        if (!isSpace(cp))
            end = i;
    }
    return s.substr(start, end - start);
}

std::string withoutSpaces(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        auto [cp, len] = codePointAt(s, i);
        if (!isSpace(cp))
            out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

constexpr char b64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int b64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

std::int64_t u32(ByteView b, std::size_t at) {
    // Each byte is widened before the shift, so a top byte of 0x80 gives 2147483648 and not a
    // negative number. The caller must have checked that four bytes exist at `at`.
    return std::int64_t(b[at]) | std::int64_t(b[at + 1]) << 8 | std::int64_t(b[at + 2]) << 16 |
           std::int64_t(b[at + 3]) << 24;
}

Bytes ticket(std::string_view label, std::string_view printerId, ByteView proof) {
    Bytes digest = Noise::sha256({view(label), view(printerId), proof});
    // Half of the 32-byte digest is kept. The label keeps an invitation ticket apart from a device
    // ticket even for equal proof bytes.
    digest.resize(16);
    return digest;
}

} // namespace

RemoteVerdict remoteVerdictOf(std::int64_t value) {
    return remoteVerdictFromRaw(value).value_or(RemoteVerdict::unknown);
}

std::optional<RemoteVerdict> remoteVerdictFromRaw(std::int64_t value) {
    // The range is checked before the cast, because `remoteVerdictName` uses the result as an
    // array index without a check of its own.
    if (value < 0 || value > 8)
        return std::nullopt;
    return static_cast<RemoteVerdict>(value);
}

std::string_view remoteVerdictName(RemoteVerdict verdict) {
    return verdictNames[static_cast<std::size_t>(verdict)];
}

std::optional<RemoteVerdict> remoteVerdictNamed(std::string_view name) {
    for (RemoteVerdict v : allRemoteVerdicts) {
        if (remoteVerdictName(v) == name)
            return v;
    }
    return std::nullopt;
}

bool remoteVerdictOpen(RemoteVerdict verdict) {
    return verdict == RemoteVerdict::ok || verdict == RemoteVerdict::joined;
}

RemoteKind remoteKindOf(std::int64_t value) {
    return value >= 0 && value <= 4 ? static_cast<RemoteKind>(value) : RemoteKind::other;
}

namespace RemoteWire {

std::string Invite::fragment() const {
    // 16 + 1 + 43 + 1 + 22 characters. The dot occurs in neither alphabet, so `parseInvite` can
    // split on it.
    return printerId + "." + b64Url(printerKey) + "." + b64Url(code);
}

std::string Invite::webLink() const {
    return "https://" + Config::shared()->inviteHost() + "/r#" + fragment();
}

std::string Invite::appLink() const {
    return "brindle://invite#" + fragment();
}

std::string b64Url(ByteView bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            out += b64Alphabet[(v >> shift) & 0x3f];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Without padding, one leftover byte gives two characters and two give three, the unused
        // low bits being zero. The single byte 0xFF becomes 63 and 48, written "_w".
        std::uint32_t v = std::uint32_t(bytes[i]) << 16 | (rest == 2 ? std::uint32_t(bytes[i + 1]) << 8 : 0);
        out += b64Alphabet[(v >> 18) & 0x3f];
        out += b64Alphabet[(v >> 12) & 0x3f];
        if (rest == 2)
            out += b64Alphabet[(v >> 6) & 0x3f];
    }
    return out;
}

std::optional<Bytes> fromB64Url(std::string_view text) {
    // A single character left over after groups of four carries 6 bits, too few for a byte.
    if (text.empty() || text.size() % 4 == 1)
        return std::nullopt;
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = b64Value(c);
        if (v < 0)
            return std::nullopt;
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        // A byte leaves as soon as 8 bits are there, and the mask keeps only the unused ones. For
        // "_w" the accumulator reaches 4080 with 12 bits, gives 255 and keeps 4 zero bits.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

bool isPrinterId(std::string_view text) {
    if (text.size() != 16)
        return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7')))
            return false;
    }
    return true;
}

Bytes prologue(std::string_view printerId) {
    Bytes out = toBytes(prologuePrefix);
    out.insert(out.end(), printerId.begin(), printerId.end());
    return out;
}

Bytes hello(RemoteKind kind, std::optional<std::string_view> name, std::optional<ByteView> code) {
    // The hello has no length field for the code, only a flag, so another length could not be
    // expressed.
    if (code && code->size() != codeLength)
        throw std::invalid_argument("RemoteWire: an invitation code is 16 bytes");
    // Trimming comes before the cut so that leading spaces do not use up the 32 bytes. For kind
    // `mac`, the name "Mac" and no code, the payload is 1, 4, 3, the three letters and 0.
    std::string_view cut = cutUtf8(trimmed(name.value_or("")), nameBytes);
    Bytes out{1, static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(cut.size())};
    out.insert(out.end(), cut.begin(), cut.end());
    out.push_back(code ? 1 : 0);
    if (code)
        out.insert(out.end(), code->begin(), code->end());
    return out;
}

std::optional<Welcome> parseWelcome(ByteView b) {
    if (b.size() < 11)
        return std::nullopt;
    std::size_t n = b[9];
    // The second length byte sits behind the name, so the size must cover the name before it can
    // be read. With n = 3 it is at index 13, and with m = 2 the serial fills 14 and 15 of exactly
    // 16 bytes.
    if (b.size() < 11 + n)
        return std::nullopt;
    std::size_t m = b[10 + n];
    if (b.size() != 11 + n + m)
        return std::nullopt;
    Welcome w;
    w.verdict = remoteVerdictOf(b[0]);
    w.until = u32(b, 1);
    w.now = u32(b, 5);
    // The names are outside bytes and may not be valid UTF-8, so they are repaired instead of
    // failing the whole welcome.
    w.printerName = repairUtf8(toString(b.subspan(10, n)));
    w.serial = repairUtf8(toString(b.subspan(11 + n, m)));
    return w;
}

Bytes ticketInvite(std::string_view printerId, ByteView code) {
    return ticket("KEL-OPEN/1|inv|", printerId, code);
}

Bytes ticketDevice(std::string_view printerId, ByteView devicePublicKey) {
    return ticket("KEL-OPEN/1|dev|", printerId, devicePublicKey);
}

std::string deviceName(std::string_view name) {
    return std::string(cutUtf8(trimmed(name), nameBytes));
}

std::optional<Invite> parseInvite(std::optional<std::string_view> text) {
    if (!text)
        return std::nullopt;
    std::string s = withoutSpaces(*text);
    if (s.empty())
        return std::nullopt;
    // Cutting at the first "#" also removes the dots of the host name, which would upset the split
    // below. Text without "#" is taken as the bare fragment.
    if (auto hash = s.find('#'); hash != std::string::npos)
        s = s.substr(hash + 1);
    std::size_t dot1 = s.find('.');
    if (dot1 == std::string::npos)
        return std::nullopt;
    std::size_t dot2 = s.find('.', dot1 + 1);
    if (dot2 == std::string::npos || s.find('.', dot2 + 1) != std::string::npos)
        return std::nullopt;
    // Only the id is put in lower case, since upper and lower case stand for different values in
    // base64url.
    std::string id = asciiLower(s.substr(0, dot1));
    if (!isPrinterId(id))
        return std::nullopt;
    auto key = fromB64Url(std::string_view(s).substr(dot1 + 1, dot2 - dot1 - 1));
    auto code = fromB64Url(std::string_view(s).substr(dot2 + 1));
    if (!key || key->size() != keyLength || !code || code->size() != codeLength)
        return std::nullopt;
    return Invite{std::move(id), std::move(*key), std::move(*code)};
}

Scan classify(std::optional<std::string_view> text) {
    if (parseInvite(text))
        return Scan::invite;
    // Reached when the text is no complete invitation. Text and host are both lower-cased, so the
    // comparison ignores case.
    std::string s = asciiLower(trimmed(text.value_or("")));
    std::string host = asciiLower(Config::shared()->inviteHost());
    for (const std::string& start : {"https://" + host + "/r", "http://" + host + "/r",
                                     "https://www." + host + "/r", std::string("brindle://")}) {
        if (s.starts_with(start))
            return Scan::brokenInvite;
    }
    return Scan::notOurs;
}

} // namespace RemoteWire
} // namespace vantrel
