/*
 * Pins down how a JSON status answer becomes a BoardInfo record, and what the record's helpers
 * derive from it. Most tests are tables: a short JSON text is parsed and one field, chosen by a
 * member pointer, is compared with the expected value. The common rule is that an absent or
 * mistyped value leaves the field at its default instead of failing the whole answer. Exceptions
 * are kept for text that is not JSON, exceeds the reader's limits or is not an object at the top
 * level.
 */
#include "Base/Error.h"
#include "Base/Json.h"
#include "Status/BoardInfo.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>

using namespace vantrel;

namespace {

BoardInfo parse(std::string_view json) {
    return BoardInfo::parse(view(json));
}

} // namespace

// An answer without any keys is valid. The optional fields stay empty, so callers can tell "not
// sent" from 0 or false.
TEST(BoardInfoParse, EmptyObjectIsTheEmptyRecord) {
    BoardInfo b = parse("{}");
    EXPECT_EQ(b, BoardInfo{});
    EXPECT_EQ(b.displayName(), "");
    EXPECT_FALSE(b.looksLikeVantrel());
    EXPECT_FALSE(b.ota.has_value());
    EXPECT_FALSE(b.remoteOn.has_value());
    EXPECT_FALSE(b.cal.has_value());
    EXPECT_TRUE(b.idle());
}

// Arrays reach the parser's own check and give its fixed message, while the texts in the second
// loop are already refused by the JSON reader. The last of them, "{} x", shows that nothing may
// follow the object.
TEST(BoardInfoParse, TextThatIsNoObjectFails) {
    for (const char* array : {"[]", "[1,2]", "[{}]"}) {
        try {
            parse(array);
            ADD_FAILURE() << array << " parsed";
        } catch (const TransportError& e) {
            EXPECT_STREQ(e.what(), "not a JSON object") << array;
        }
    }
    // Not JSON, or a bare value that the reader does not take at the top level.
    for (const char* text : {"", "42", "\"text\"", "true", "null", "{", "{\"a\":}", "not json", "{} x"}) {
        EXPECT_THROW(parse(text), JsonError) << text;
    }
}

TEST(BoardInfoParse, NestingAndSizeAreLimited) {
    // The brackets are balanced, so the depth of 100000 is the sole reason to refuse the text. A
    // recursive reader without a limit could exhaust the stack here.
    std::string deep = "{\"jq\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_THROW(parse(deep), JsonError);
    // 2 << 20 is 2097152, so the name alone takes two mebibytes. The text is well formed and must
    // fail because of its size.
    std::string huge = "{\"name\":\"" + std::string(2 << 20, 'x') + "\"}";
    EXPECT_THROW(parse(huge), JsonError);
    // A realistic answer nests three levels deep.
    EXPECT_EQ(parse(R"({"jq":[{"u":"a"}]})").queue.size(), 1u);
}

// Readers differ in what they do out of range. The unsigned 32-bit ones fall back to 0, so
// 4294967296 does not become 4294967295. The signed 64-bit ones stop at the nearest limit, and the
// update percentage is clamped. Fractions are cut towards zero in all three, so 12.9 gives 12 and
// -61.7 gives -61.
TEST(BoardInfoParse, IntegerReaders) {
    using Field = std::int64_t BoardInfo::*;
    struct Case {
        const char* json;
        Field field;
        std::int64_t expected;
    };
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // For the hexadecimal words, "0x1A2B" is 4096 + 2560 + 32 + 11 = 6699. The value decides, not
    // the number of digits: fifteen characters ending in 1 give 1, while "10000" is 65536, one too
    // many for 16 bits, and gives 0. A plus sign is accepted, a minus sign is not, and a JSON
    // number such as 17 is no substitute for the text.
    const Case cases[] = {
        // unsigned 32-bit readers
        {R"({"pg":-5})", &BoardInfo::pagesPrinted, 0},
        {R"({"pg":4294967296})", &BoardInfo::pagesPrinted, 0},
        {R"({"pg":4294967295})", &BoardInfo::pagesPrinted, 4294967295},
        {R"({"pg":12.9})", &BoardInfo::pagesPrinted, 12},
        {R"({"pg":-0.9})", &BoardInfo::pagesPrinted, 0},
        {R"({"pg":1e3})", &BoardInfo::pagesPrinted, 1000},
        {R"({"pg":"12"})", &BoardInfo::pagesPrinted, 0},
        {R"({"pg":true})", &BoardInfo::pagesPrinted, 0},
        {R"({"jid":77})", &BoardInfo::jobId, 77},
        {R"({"jpg":2,"jpgs":5})", &BoardInfo::jobPages, 5},
        {R"({"up":86400})", &BoardInfo::uptimeSeconds, 86400},
        {R"({"rme":18446744073709551615})", &BoardInfo::remoteEvents, 0},
        {R"({"jflip":30})", &BoardInfo::flipSeconds, 30},
        // plain integers: signed, 64-bit, saturating beyond that
        {R"({"proto":5})", &BoardInfo::proto, 5},
        {R"({"rssi":-61.7})", &BoardInfo::rssi, -61},
        {R"({"ch":11})", &BoardInfo::channel, 11},
        {R"({"rml":-3})", &BoardInfo::remoteLink, -3},
        {R"({"proto":9223372036854775807})", &BoardInfo::proto, max},
        {R"({"proto":18446744073709551615})", &BoardInfo::proto, max},
        {R"({"proto":1e300})", &BoardInfo::proto, max},
        {R"({"rssi":-1e300})", &BoardInfo::rssi, std::numeric_limits<std::int64_t>::min()},
        {R"({"proto":false})", &BoardInfo::proto, 0},
        // 16-bit words sent as hexadecimal text
        {R"({"est":"0x1A2B"})", &BoardInfo::engineStatus, 6699},
        {R"({"est":"0X1a2b"})", &BoardInfo::engineStatus, 6699},
        {R"({"est":"1a2b"})", &BoardInfo::engineStatus, 6699},
        {R"({"est":"+ffff"})", &BoardInfo::engineStatus, 65535},
        {R"({"est":"12345"})", &BoardInfo::engineStatus, 0},
        {R"({"est":"10000"})", &BoardInfo::engineStatus, 0},
        {R"({"est":"000000000000001"})", &BoardInfo::engineStatus, 1},
        {R"({"est":"ffffffffffffffffffffffff"})", &BoardInfo::engineStatus, 0},
        {R"({"est":"-1"})", &BoardInfo::engineStatus, 0},
        {R"({"est":"-0"})", &BoardInfo::engineStatus, 0},
        {R"({"est":"zz"})", &BoardInfo::engineStatus, 0},
        {R"({"est":"1a 2b"})", &BoardInfo::engineStatus, 0},
        {R"({"est":""})", &BoardInfo::engineStatus, 0},
        {R"({"est":"0x"})", &BoardInfo::engineStatus, 0},
        {R"({"est":"+"})", &BoardInfo::engineStatus, 0},
        {R"({"est":"0x-5"})", &BoardInfo::engineStatus, 0},
        {R"({"est":17})", &BoardInfo::engineStatus, 0},
        {R"({"eid":"0x0042"})", &BoardInfo::engineId, 0x42},
        // the progress of an update is limited to 0...100
        {R"({"otap":150})", &BoardInfo::otaPercent, 100},
        {R"({"otap":-3})", &BoardInfo::otaPercent, 0},
        {R"({"otap":55.5})", &BoardInfo::otaPercent, 55},
        {R"({"otap":1e30})", &BoardInfo::otaPercent, 100},
        // the queue total: negative gives 0, absent or mistyped counts the list
        {R"({"jqn":9,"jq":[{}]})", &BoardInfo::queueTotal, 9},
        {R"({"jqn":-4,"jq":[{},{}]})", &BoardInfo::queueTotal, 0},
        {R"({"jq":[{},7,{}]})", &BoardInfo::queueTotal, 2},
        {R"({"jqn":"5","jq":[{}]})", &BoardInfo::queueTotal, 1},
        {R"({"jqn":true})", &BoardInfo::queueTotal, 0},
    };
    // The member pointer lets one loop check fields of the same type, and the JSON text in the
    // message tells which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.json).*c.field, c.expected) << c.json;
}

// The fault and the job phase are named, and a number the names do not cover is kept
// as sent (it reads as no fault and as not idle).
TEST(BoardInfoParse, FaultAndJobPhase) {
    BoardInfo b = parse(R"({"mf":3,"jst":6})");
    EXPECT_EQ(b.machineFault, MachineFault::jam);
    EXPECT_EQ(b.jobPhase, BoardJobPhase::flip);
    // 12 and 9 have no names but fit the 32-bit reader, so the record keeps them. Code that
    // switches over these enums must expect such values.
    b = parse(R"({"mf":12,"jst":9})");
    EXPECT_EQ(static_cast<std::int64_t>(b.machineFault), 12);
    EXPECT_EQ(static_cast<std::int64_t>(b.jobPhase), 9);
    EXPECT_FALSE(meaningOf(b.machineFault));
    EXPECT_FALSE(b.idle());
    // These two do not fit an unsigned 32-bit number, so the reader gives 0 for both, which means
    // no fault and idle.
    b = parse(R"({"mf":-1,"jst":4294967296})");
    EXPECT_EQ(b.machineFault, MachineFault::none);
    EXPECT_EQ(b.jobPhase, BoardJobPhase::idle);
}

// A flag is read as an integer first and then compared with 0. So 0.5 is cut to 0 and gives false,
// while -2 gives true. JSON true and the text "1" are no numbers and leave the flag false.
TEST(BoardInfoParse, FlagsAreNumbers) {
    using Field = bool BoardInfo::*;
    struct Case {
        const char* json;
        Field field;
        bool expected;
    };
    const Case cases[] = {
        {R"({"ready":true})", &BoardInfo::ready, false},
        {R"({"ready":1})", &BoardInfo::ready, true},
        {R"({"ready":0.5})", &BoardInfo::ready, false},
        {R"({"ready":"1"})", &BoardInfo::ready, false},
        {R"({"ready":-2})", &BoardInfo::ready, true},
        {R"({"ready":1.0})", &BoardInfo::ready, true},
        {R"({"jerr":1})", &BoardInfo::lastJobFailed, true},
        {R"({"weak":1})", &BoardInfo::linkWeak, true},
        {R"({"ap":1})", &BoardInfo::viaDirectAp, true},
        {R"({"dupx":1})", &BoardInfo::duplex, true},
        {R"({"tray":1})", &BoardInfo::trayGate, true},
        {R"({"tray":null})", &BoardInfo::trayGate, false},
        // never filled from the JSON
        {R"({"viaUsb":1,"usb":1})", &BoardInfo::viaUsb, false},
        {R"({"viaRemote":1})", &BoardInfo::viaRemote, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.json).*c.field, c.expected) << c.json;
}

// Out of range means empty here, not clamped: ota accepts -1 to 2147483647, and one step beyond
// either end leaves it unset. The fraction is cut before the range check, so -1.9 passes as -1. A
// calibration needs an array of exactly two elements, both numbers or booleans; one bad element
// discards the pair.
TEST(BoardInfoParse, OptionalFields) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> ota;
        std::optional<bool> remoteOn;
        std::optional<BoardInfo::Cal> cal;
    };
    const Case cases[] = {
        {R"({"ota":-1})", -1, {}, {}},
        {R"({"ota":-2})", {}, {}, {}},
        {R"({"ota":2147483647})", 2147483647, {}, {}},
        {R"({"ota":2147483648})", {}, {}, {}},
        {R"({"ota":-1.9})", -1, {}, {}},
        {R"({"ota":true})", {}, {}, {}},
        {R"({"rm":0})", {}, false, {}},
        {R"({"rm":3})", {}, true, {}},
        {R"({"rm":true})", {}, {}, {}},
        {R"({"rm":"1"})", {}, {}, {}},
        {R"({"cal":[250,-120]})", {}, {}, BoardInfo::Cal{250, -120}},
        {R"({"cal":[2.9,-2.9]})", {}, {}, BoardInfo::Cal{2, -2}},
        {R"({"cal":[true,2]})", {}, {}, BoardInfo::Cal{1, 2}},
        {R"({"cal":[false,false]})", {}, {}, BoardInfo::Cal{0, 0}},
        {R"({"cal":[1,2,3]})", {}, {}, {}},
        {R"({"cal":[1]})", {}, {}, {}},
        {R"({"cal":["1",2]})", {}, {}, {}},
        {R"({"cal":[1,null]})", {}, {}, {}},
        {R"({"cal":{"x":1,"y":2}})", {}, {}, {}},
    };
    // All three optionals are compared for each row, so a key that fills a field it does not
    // belong to is noticed as well.
    for (const Case& c : cases) {
        BoardInfo b = parse(c.json);
        EXPECT_EQ(b.ota, c.ota) << c.json;
        EXPECT_EQ(b.remoteOn, c.remoteOn) << c.json;
        EXPECT_EQ(b.cal, c.cal) << c.json;
    }
}

TEST(BoardInfoParse, QueueEntries) {
    BoardInfo b = parse(R"({"jq":[
        {"u":"ann","n":"report.pdf","p":3,"via":"usb","id":12,"t":4,"k":1},
        7,
        {"usb":1,"via":"remote"},
        {"usb":0,"via":"usb","p":-1,"id":4294967296},
        {"usb":true,"k":true},
        "text", null, [1]
    ]})");
    // Four of the eight elements are objects. The others are skipped without an error, and the
    // order of the rest is kept, which the indexes below rely on.
    ASSERT_EQ(b.queue.size(), 4u);
    EXPECT_EQ(b.queue[0], QueuedJob("ann", "report.pdf", 3, true, 12, 4, true, false));
    // A nonzero "usb" sets its flag whatever "via" says, so this entry is marked both as USB and
    // as remote.
    EXPECT_EQ(b.queue[1], QueuedJob("", "", 0, true, 0, 0, false, true));
    EXPECT_EQ(b.queue[2], QueuedJob("", "", 0, true)); // "usb" 0 falls back to "via"
    // true is not a number, so neither "usb" nor "k" takes effect, and there is no "via" to fall
    // back to.
    EXPECT_EQ(b.queue[3], QueuedJob("", "", 0, false));
    EXPECT_EQ(b.queueTotal, 4);
    // An object in place of the array counts as no list at all, even though its content looks like
    // an entry.
    EXPECT_EQ(parse(R"({"jq":{"u":"a"}})").queue.size(), 0u);
}

TEST(BoardInfoParse, TextsAndSerial) {
    BoardInfo b = parse(R"({"sn":"a1b2c3d4e5f6","fw":"2.4.1","ip":"192.0.2.7","host":"vantrel-1a2b.local",
        "name":"Office \u00fc","jvia":"remote","jend":"ok","jown":"o","jname":"n","juser":"u","dnet":"DIRECT-x",
        "ssid":"home","rid":"r-1","proto":4})");
    // The parser upper-cases the serial. looksLikeVantrel accepts upper-case digits only, so it
    // would refuse the serial as it was sent.
    EXPECT_EQ(b.serial, "A1B2C3D4E5F6");
    EXPECT_EQ(b.firmware, "2.4.1");
    EXPECT_EQ(b.ip, "192.0.2.7");
    EXPECT_EQ(b.name, "Office \xc3\xbc");
    EXPECT_EQ(b.directNet, "DIRECT-x");
    EXPECT_EQ(b.remoteId, "r-1");
    EXPECT_TRUE(b.jobRemote());
    EXPECT_TRUE(b.speaksVtl());
    EXPECT_TRUE(b.canRemote());
    EXPECT_TRUE(b.looksLikeVantrel());
    // A number for the serial and an array for the firmware are ignored, so nothing distinguishes
    // the result from an empty answer.
    EXPECT_EQ(parse(R"({"sn":5,"fw":["x"]})"), BoardInfo{});
}

TEST(BoardInfoParse, NameAndHostAreCutOnACharacterBoundary) {
    // 60,000-byte names would otherwise be kept and stored; "ü" is two bytes, so byte 96 falls inside one.
    const std::string longName = "a" + [] {
        std::string s;
        for (int i = 0; i < 30000; ++i)
            s += "\u00fc";
        return s;
    }();
    const std::string host(300, 'h');
    const BoardInfo b = parse(R"({"name":")" + longName + R"(","host":")" + host + R"("})");
    EXPECT_EQ(
        b.name, "a" + [] {
            std::string s;
            for (int i = 0; i < 47; ++i)
                s += "\xc3\xbc";
            return s;
        }()); // 95 bytes: the 48th "ü" would end past 96
    EXPECT_EQ(b.host, std::string(BoardInfo::maxHostBytes, 'h'));
    const std::string fits = R"({"name":")" + std::string(96, 'n') + R"("})";
    // The limit is inclusive: a name of exactly 96 bytes is kept whole.
    EXPECT_EQ(parse(fits).name, std::string(96, 'n'));
}

// Both conditions are needed: a serial of exactly twelve upper-case hexadecimal digits and a
// firmware text that is not empty. The last row has ten digits and a two-byte character, so its
// length of twelve bytes is right and the digit check has to refuse it.
TEST(BoardInfo, LooksLikeVantrel) {
    struct Case {
        const char* serial;
        const char* firmware;
        bool expected;
    };
    const Case cases[] = {
        {"A1B2C3D4E5F6", "1.0", true},
        {"A1B2C3D4E5F6", "", false},
        {"A1B2C3D4E5F", "1.0", false},
        {"A1B2C3D4E5F60", "1.0", false},
        {"A1B2C3D4E5G6", "1.0", false},
        {"a1b2c3d4e5f6", "1.0", false}, // the parser upper-cases; a set field is taken as it is
        {"A1B2C3D4E5\xc3\xa9", "1.0", false},
    };
    for (const Case& c : cases) {
        BoardInfo b;
        b.serial = c.serial;
        b.firmware = c.firmware;
        EXPECT_EQ(b.looksLikeVantrel(), c.expected) << c.serial;
    }
    EXPECT_TRUE(parse(R"({"sn":"a1b2c3d4e5f6","fw":"1"})").looksLikeVantrel());
    EXPECT_FALSE(parse(R"({"sn":"a1b2c3d4e5f6"})").looksLikeVantrel());
}

// shortHost removes one trailing ".local", compared in lower case, and then upper-cases the rest.
// So "a.local.local" becomes "A.LOCAL", and ".LOCAL" is not removed.
TEST(BoardInfo, NamesShown) {
    struct Case {
        const char* host;
        const char* shortHost;
    };
    const Case cases[] = {
        {"vantrel-1a2b.local", "VANTREL-1A2B"},
        {"vantrel-1a2b.LOCAL", "VANTREL-1A2B.LOCAL"},
        {"vantrel-1a2b.Local", "VANTREL-1A2B.LOCAL"},
        {"printer", "PRINTER"},
        {".local", ""},
        {"a.local.local", "A.LOCAL"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BoardInfo::shortHost(c.host), c.shortHost) << c.host;

    // The fields are filled from the weakest to the strongest, so each step shows the new one
    // taking over: serial, then short host, then name.
    BoardInfo b;
    b.serial = "0123456789AB";
    EXPECT_EQ(b.displayName(), "0123456789AB");
    b.host = "vantrel-1a2b.local";
    EXPECT_EQ(b.displayName(), "VANTREL-1A2B");
    b.name = "Front desk";
    EXPECT_EQ(b.displayName(), "Front desk");
}

// Values 1 to 3 of ota mean a running update, -1 means updates by cable only, and 4 behaves like
// an absent value. idle needs both no running update and phase 0. The last row shows that a job in
// progress does not change canOta.
TEST(BoardInfo, UpdateStates) {
    struct Case {
        std::optional<std::int64_t> ota;
        std::int64_t jobPhase;
        bool updating, cableOnly, canOta, idle;
    };
    const Case cases[] = {
        {{}, 0, false, false, false, true}, {-1, 0, false, true, false, true},
        {0, 0, false, false, true, true},   {1, 0, true, false, true, false},
        {2, 0, true, false, true, false},   {3, 0, true, false, true, false},
        {4, 0, false, false, false, true},  {0, 2, false, false, true, false},
    };
    for (const Case& c : cases) {
        BoardInfo b;
        b.ota = c.ota;
        b.jobPhase = static_cast<BoardJobPhase>(c.jobPhase);
        // The loop has several checks per row, so the trace names the ota value with any that
        // fails.
        SCOPED_TRACE(c.ota ? std::to_string(*c.ota) : "absent");
        EXPECT_EQ(b.updating(), c.updating);
        EXPECT_EQ(b.cableOnly(), c.cableOnly);
        EXPECT_EQ(b.canOta(), c.canOta);
        EXPECT_EQ(b.idle(), c.idle);
    }
    BoardInfo b;
    // Protocol 3 is enough for speaksVtl but not for canRemote, which holds for protocol 4 in the
    // parsing test above.
    b.proto = 3;
    EXPECT_TRUE(b.speaksVtl());
    EXPECT_FALSE(b.canRemote());
}

TEST(BoardInfo, EqualityCoversEveryField) {
    BoardInfo a = parse(R"({"sn":"a","jq":[{"u":"x"}],"cal":[1,2],"ota":0,"rm":1})");
    BoardInfo b = a;
    EXPECT_EQ(a, b);
    b.queue[0].tag = 1;
    EXPECT_NE(a, b);
    // Starting again from a copy of a before each change means that one field alone causes the
    // next inequality.
    b = a;
    b.cal = std::nullopt;
    EXPECT_NE(a, b);
    b = a;
    // Set by hand because the parser does not fill this field from JSON, yet two records that
    // differ in it must not be equal.
    b.viaRemote = true;
    EXPECT_NE(a, b);
    b = a;
    b.remoteOn = false;
    EXPECT_NE(a, b);
}
