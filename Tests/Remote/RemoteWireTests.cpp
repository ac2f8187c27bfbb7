// Invitations, hello, welcome, tickets and base64url: the edge cases as tables.
#include "Remote/Noise.h"
#include "Remote/RemoteWire.h"
#include "RemoteTestConfig.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using namespace RemoteWire;

// Pins down the byte and text formats of the remote link: what is built is compared with literal
// bytes and sizes, and what is read is tried on tables of accepted and refused input. The two
// cases about links first create a RemoteTestConfig with the host that their links use, then take
// their invitation from makeInvite. Its key bytes run from 0xf0 to 0xff and wrap to 0x00 up to
// 0x0f, and its code climbs from 0x3e to 0xa7 in steps of 7, so both hold bytes above 0x7f.
Invite makeInvite() {
    Invite i;
    i.printerId = "abcdefgh234567zz";
    for (int k = 0; k < 32; ++k)
        i.printerKey.push_back(std::uint8_t(0xf0 + k));
    for (int k = 0; k < 16; ++k)
        i.code.push_back(std::uint8_t(0x3e + 7 * k));
    return i;
}

TEST(RemoteWire, Base64Url) {
    Bytes sixteen(16);
    for (int k = 0; k < 16; ++k)
        sixteen[k] = std::uint8_t(0xfb + k);
    std::string text = b64Url(sixteen);
    // Sixteen bytes are five groups of three, 20 characters, and one byte over, which takes two
    // more: 22 without padding. In the same way 32 bytes give 40 + 3 = 43.
    EXPECT_EQ(text.size(), 22u);
    EXPECT_EQ(text.find('='), std::string::npos);
    EXPECT_EQ(fromB64Url(text), sixteen);
    EXPECT_EQ(b64Url(Bytes(32, 0xff)).size(), 43u);
    // In groups of six bits this is 111110 111111 1111, the last filled up with zeros to 111100:
    // 62, 63 and 60, so "-", "_" and "8".
    EXPECT_EQ(b64Url(toBytes("\xfb\xff")), "-_8");
    for (std::size_t n = 0; n < 40; ++n) {
        Bytes b(n, std::uint8_t(n * 37));
        // The decoder refuses empty text (first row below), so length 0 has no round trip.
        if (n > 0) {
            EXPECT_EQ(fromB64Url(b64Url(b)), b) << n;
        }
    }
    // Five characters fail because the fifth brings six bits, too few for a byte. "ab" passes
    // although the four bits left after its one byte are 1011, not zero, so different texts can
    // decode to the same bytes.
    struct {
        const char* text;
        bool ok;
    } rows[] = {
        {"", false},      {"abcde", false},
        {"ab cd", false}, {"ab+c", false},
        {"ab/c", false},  {"abc=", false},
        {"ab-_", true},   {"abc", true},
        {"ab", true},     {"AAAAAAAAAAAAAAAAAAAAAA==", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(fromB64Url(row.text).has_value(), row.ok) << row.text;
}

TEST(RemoteWire, PrinterIds) {
    // An id is exactly 16 characters from a-z and 2-7. Capitals are refused here, while
    // parseInvite below accepts them.
    struct {
        const char* id;
        bool ok;
    } rows[] = {
        {"abcdefgh234567zz", true},  {"abcdefgh234567z0", false},  {"abcdefgh234567z1", false},
        {"abcdefgh234567z8", false}, {"abcdefgh234567z9", false},  {"Abcdefgh234567zz", false},
        {"abcdefgh234567z", false},  {"abcdefgh234567zzz", false}, {"", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(isPrinterId(row.id), row.ok) << row.id;
    EXPECT_EQ(prologue("abcdefgh234567zz").size(), 37u);
    EXPECT_EQ(toString(prologue("abcdefgh234567zz")), "KEL-VANTREL-REMOTE/1|abcdefgh234567zz");
}

TEST(RemoteWire, InvitationLinksAndFragment) {
    test::RemoteTestConfig config("Invite.Example.test");
    Invite invite = makeInvite();
    // Id, key and code joined by dots: 16 + 1 + 43 + 1 + 22 = 83.
    EXPECT_EQ(invite.fragment().size(), 83u);
    EXPECT_EQ(invite.webLink(), "https://Invite.Example.test/r#" + invite.fragment());
    EXPECT_EQ(invite.appLink(), "brindle://invite#" + invite.fragment());

    std::string f = invite.fragment();
    // Capitals go into the id alone: key and code are base64url, where case carries value. The
    // parser must return the id in lower case to equal the invitation.
    std::string upper = f;
    for (int k = 0; k < 16; ++k)
        upper[k] = char(std::toupper(upper[k]));
    std::string broken = invite.webLink();
    // The link has 30 characters before its fragment, so offset 40 falls inside the id, and 60,
    // counted after the first insertion, inside the key. White space must vanish within a part
    // too, not just at the ends.
    broken.insert(40, "\n  ");
    broken.insert(60, " \t");
    std::string nbsp = f;
    nbsp.insert(20, "\u00a0\u2028");
    for (const std::string& text :
         {invite.webLink(), invite.appLink(), f, upper, broken, nbsp, " " + f + "\r\n"})
        EXPECT_EQ(parseInvite(text), invite) << text;

    // The key follows the 16-character id and its dot, at 17; the next dot is at 60, so the code
    // starts at 61.
    std::string key = f.substr(17, 43), code = f.substr(61);
    std::string id = invite.printerId;
    const std::string rows[] = {
        "",
        " \n ",
        id + ".." + key + "." + code,
        id + "." + key + "." + code + ".x",
        id + "." + key + "A." + code,              // 44 characters: 33 bytes
        id + "." + key.substr(0, 42) + "." + code, // 42 characters: 31 bytes
        id + "." + key + "." + code.substr(0, 21), // 15-byte code
        id.substr(0, 15) + "." + key + "." + code, // short id
        "x#" + id + "." + key + "#" + code,        // the second "#" stays
        "abcdefgh234567z0." + key + "." + code,    // not an id
        id + "." + key + "." + code + "=",
    };
    for (const auto& text : rows)
        EXPECT_FALSE(parseInvite(text)) << text;
    EXPECT_FALSE(parseInvite(std::nullopt));
    // What stands before the "#" is not examined.
    EXPECT_EQ(parseInvite("anything at all#" + f), invite);
}

TEST(RemoteWire, ClassifyScannedText) {
    test::RemoteTestConfig config("invite.example.test");
    Invite invite = makeInvite();
    struct {
        std::optional<std::string> text;
        Scan scan;
    } rows[] = {
        {invite.webLink(), Scan::invite},
        {invite.appLink(), Scan::invite},
        {"HTTPS://INVITE.EXAMPLE.TEST/R#DAMAGED", Scan::brokenInvite},
        {"  http://invite.example.test/r#x", Scan::brokenInvite},
        {"https://www.invite.example.test/r", Scan::brokenInvite},
        {"brindle://something else", Scan::brokenInvite},
        {"https://example.org/r#abc", Scan::notOurs},
        {"https://invite.example.test/x", Scan::notOurs},
        {"", Scan::notOurs},
        {std::nullopt, Scan::notOurs},
    };
    for (const auto& row : rows)
        EXPECT_EQ(classify(row.text), row.scan) << row.text.value_or("(none)");
}

TEST(RemoteWire, Hello) {
    // The layout is 1, the kind, the name's length in bytes, the trimmed name, and a byte that
    // tells whether a code follows.
    EXPECT_EQ(hello(RemoteKind::mac, "  0123456789\n", std::nullopt),
              (Bytes{1, 4, 10, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0}));
    EXPECT_EQ(hello(RemoteKind::other, std::nullopt, std::nullopt), (Bytes{1, 0, 0, 0}));
    Bytes code(16, 0xc0);
    Bytes withCode = hello(RemoteKind::mac, "ab", code);
    // 3 bytes ahead of the name, 2 of name, the code marker and 16 of code make 22; the marker is
    // therefore at 3 + 2 = 5.
    EXPECT_EQ(withCode.size(), 22u);
    EXPECT_EQ(withCode[5], 1);
    EXPECT_EQ(Bytes(withCode.begin() + 6, withCode.end()), code);
    // A long name is cut to 32 bytes on a character boundary.
    Bytes cut = hello(RemoteKind::mac, std::string(31, 'a') + "\u00e9", std::nullopt);
    // The name has 31 + 2 = 33 bytes, and a cut at 32 would split the last character, so it goes
    // whole.
    EXPECT_EQ(cut[2], 31);
    EXPECT_THROW(hello(RemoteKind::mac, "x", Bytes(15)), std::invalid_argument);
}

TEST(RemoteWire, DeviceNames) {
    EXPECT_EQ(deviceName(std::string(40, 'x')), std::string(32, 'x'));
    EXPECT_EQ(deviceName(std::string(31, 'a') + "\u00e9"), std::string(31, 'a'));
    EXPECT_EQ(deviceName(" \t Anna's laptop \n"), "Anna's laptop");
    // U+3000 is a space outside ASCII: trimming covers it, and the name may end up empty.
    EXPECT_EQ(deviceName("\u3000"), "");
}

TEST(RemoteWire, Welcome) {
    // The shortest welcome: 1 byte of verdict, two 4-byte numbers and two zero name lengths, 11
    // bytes in all. One byte more or less is refused below.
    Bytes empty{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto w = parseWelcome(empty);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->verdict, RemoteVerdict::ok);
    EXPECT_TRUE(w->printerName.empty());
    EXPECT_TRUE(w->serial.empty());
    EXPECT_TRUE(w->open());

    Bytes longer = empty;
    longer.push_back(0);
    EXPECT_FALSE(parseWelcome(longer));
    EXPECT_FALSE(parseWelcome(Bytes(10, 0)));

    Bytes full{1, 0xff, 0xff, 0xff, 0xff, 0x10, 0x20, 0x30, 0x40, 3, 'L', 'a', 'b', 2, 'S', '1'};
    w = parseWelcome(full);
    ASSERT_TRUE(w);
    // The numbers are little-endian: 10 20 30 40 reads as 0x40302010.
    EXPECT_EQ(*w, (Welcome{RemoteVerdict::joined, 4294967295, 0x40302010, "Lab", "S1"}));
    // A name that claims more bytes than there are.
    Bytes claims{0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 'a', 'b'};
    EXPECT_FALSE(parseWelcome(claims));

    Bytes odd = full;
    odd[0] = 200;
    // Index 10 is the "L" of "Lab", after 9 fixed bytes and the length.
    odd[10] = 0xff; // not UTF-8: replaced, never refused
    w = parseWelcome(odd);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->verdict, RemoteVerdict::unknown);
    EXPECT_FALSE(w->open());
    EXPECT_EQ(w->printerName, "\ufffdab");
}

TEST(RemoteWire, VerdictsAndKinds) {
    const char* names[] = {"Ok",   "Joined",  "Expired", "Unknown", "BadInvite",
                           "Full", "Blocked", "Off",     "NoTime"};
    // The names stand in the order of the raw values, and just 0 and 1 count as open.
    for (int v = 0; v < 9; ++v) {
        auto verdict = remoteVerdictFromRaw(v);
        ASSERT_TRUE(verdict);
        EXPECT_EQ(remoteVerdictName(*verdict), names[v]);
        EXPECT_EQ(remoteVerdictNamed(names[v]), verdict);
        EXPECT_EQ(remoteVerdictOpen(*verdict), v <= 1);
    }
    // remoteVerdictOf turns a value out of range into unknown, where remoteVerdictFromRaw returns
    // nothing.
    EXPECT_EQ(remoteVerdictOf(-1), RemoteVerdict::unknown);
    EXPECT_EQ(remoteVerdictOf(9), RemoteVerdict::unknown);
    EXPECT_FALSE(remoteVerdictFromRaw(9));
    EXPECT_FALSE(remoteVerdictNamed("ok"));
    EXPECT_EQ(remoteKindOf(5), RemoteKind::other);
    EXPECT_EQ(remoteKindOf(4), RemoteKind::mac);
    EXPECT_EQ(remoteKindOf(-3), RemoteKind::other);
}

TEST(RemoteWire, Tickets) {
    const std::string id = "abcdefgh234567zz";
    Bytes code(16, 0x11);
    // A ticket is the first 16 bytes of the SHA-256 over a label, the id and the code.
    Bytes expected = Noise::sha256({view("KEL-OPEN/1|inv|"), view(id), code});
    expected.resize(16);
    EXPECT_EQ(ticketInvite(id, code), expected);
    Bytes other = code;
    other[15] ^= 1;
    EXPECT_NE(ticketInvite(id, other), ticketInvite(id, code));
    // Same id and the same 16 bytes as proof: the labels keep the two kinds apart.
    EXPECT_NE(ticketDevice(id, code), ticketInvite(id, code));
    EXPECT_EQ(ticketDevice(id, Bytes(32, 1)).size(), 16u);
}

} // namespace
} // namespace vantrel
