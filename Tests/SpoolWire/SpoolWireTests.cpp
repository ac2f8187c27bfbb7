/*
 * Checks the spool header's JSON line in both directions, along with the helpers that clean
 * titles, choose a route and recognise a document by its first bytes. Most decode cases start from
 * a small valid header and add or change a member, so a failure points at one rule. Encoded lines
 * end in a newline, which the tests cut off before handing the line back to decode. The tests
 * share no state and can run in any order.
 */
#include "SpoolWire/SpoolWire.h"

#include <gtest/gtest.h>
#include <random>

using namespace vantrel;
using SpoolWire::Header;
using SpoolWire::Route;

namespace {

// The members go straight after the size, so they must be empty or begin with a comma:
// ",\"copies\":2" gives {"v":1,"route":"usb","size":10,"copies":2}.
std::string line(std::string_view members) {
    return "{\"v\":1,\"route\":\"usb\",\"size\":10" + std::string(members) + "}";
}

// Counts units, not bytes: a two-byte unit repeated 120 times gives 240 bytes.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += unit;
    return out;
}

// A header line padded with a title to exactly `length` bytes.
std::string headerOfLength(std::size_t length) {
    // The fixed parts take 40 and 2 bytes, so a length of 8192 gets 8150 bytes of title. A length
    // under 42 would wrap round in the unsigned subtraction.
    const std::string start = "{\"v\":1,\"route\":\"wifi\",\"size\":5,\"title\":\"";
    const std::string end = "\"}";
    return start + std::string(length - start.size() - end.size(), 'x') + end;
}

} // namespace

// A bad copies value does not refuse the header. Numbers lose their fraction and are held to the
// range, while other types count as absent and give 1. The huge values show that the range must be
// applied before narrowing: 18446744073709551615 cast to a signed 64-bit integer would become -1
// and end up as 1 instead of 99.
TEST(SpoolHeaderDecode, CopiesAreHeldBetweenOneAndNinetyNine) {
    struct Case {
        std::string members;
        std::int64_t copies;
    } cases[] = {
        {"", 1},
        {",\"copies\":0", 1},
        {",\"copies\":-3", 1},
        {",\"copies\":1", 1},
        {",\"copies\":2", 2},
        {",\"copies\":99", 99},
        {",\"copies\":150", 99},
        {",\"copies\":7.9", 7},
        {",\"copies\":1e300", 99},
        {",\"copies\":-1e300", 1},
        {",\"copies\":18446744073709551615", 99},
        {",\"copies\":\"5\"", 1},
        {",\"copies\":true", 1},
        {",\"copies\":null", 1},
    };
    for (const auto& c : cases) {
        const auto header = SpoolWire::decode(line(c.members));
        // ASSERT rather than EXPECT, because the next line dereferences the optional.
        ASSERT_TRUE(header) << c.members;
        EXPECT_EQ(header->copies, c.copies) << c.members;
    }
}

// Version, route and size are each required, with the right type and an accepted value. Route
// names are case-sensitive, and 2147483649 is one above the largest size. The last entry is a
// valid header followed by a second object, so text after the header refuses the whole line.
TEST(SpoolHeaderDecode, RefusesWhatIsNotAJobHeader) {
    const std::string refused[] = {
        "",
        "hello",
        "[1,2]",
        "\"text\"",
        "{\"v\":1,\"route\":\"usb\",\"size\":10", // cut
        "{\"route\":\"usb\",\"size\":10}",        // no version
        "{\"v\":2,\"route\":\"usb\",\"size\":10}",
        "{\"v\":\"1\",\"route\":\"usb\",\"size\":10}", // version as a string
        "{\"v\":true,\"route\":\"usb\",\"size\":10}",  // a boolean is no number
        "{\"v\":1,\"route\":\"USB\",\"size\":10}",
        "{\"v\":1,\"route\":\"lan\",\"size\":10}",
        "{\"v\":1,\"route\":1,\"size\":10}",
        "{\"v\":1,\"size\":10}",
        "{\"v\":1,\"route\":\"usb\"}",
        "{\"v\":1,\"route\":\"usb\",\"size\":0}",
        "{\"v\":1,\"route\":\"usb\",\"size\":-5}",
        "{\"v\":1,\"route\":\"usb\",\"size\":2147483649}",
        "{\"v\":1,\"route\":\"usb\",\"size\":\"10\"}",
        "{\"v\":1,\"route\":\"usb\",\"size\":0.5}",
        "{\"v\":1,\"route\":\"usb\",\"size\":10,\"title\":\"\xff\"}", // not UTF-8
        "{\"v\":1,\"route\":\"usb\",\"size\":10} {}",
    };
    for (const auto& text : refused)
        EXPECT_FALSE(SpoolWire::decode(text)) << text;
}

TEST(SpoolHeaderDecode, ReadsFieldsAndLimits) {
    // The smallest valid header shows the defaults: empty texts, one copy, and no paper or turn.
    auto header = SpoolWire::decode(line(""));
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, (Header{Route::usb, "", "", 1, "", 10, {}, {}}));

    header = SpoolWire::decode(
        "{\"copies\":3,\"job\":\"42\",\"route\":\"wifi\",\"size\":2147483648,\"title\":\"a\\/b\\n\","
        "\"user\":\"\\u00e9ve\",\"v\":1.0,\"extra\":[1,{\"x\":null}]}");
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, (Header{Route::wifi, "a/b\n", "\xc3\xa9ve", 3, "42", SpoolWire::maxSize, {}, {}}));

    // Non-string texts count as absent; the title is not cleaned again.
    header = SpoolWire::decode(line(",\"title\":5,\"user\":null,\"job\":[\"1\"]"));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->title, "");
    EXPECT_EQ(header->user, "");
    EXPECT_EQ(header->cupsJob, "");

    // The limit is 8192 bytes for the line without its newline, and that length is still accepted.
    EXPECT_TRUE(SpoolWire::decode(headerOfLength(8192)));
    EXPECT_FALSE(SpoolWire::decode(headerOfLength(8193)));
}

// The size can be had from a line that decode refuses, here for its version or for a missing
// route. The limits on the size's value and type and on the line's length still hold, and past
// them there is no answer.
TEST(SpoolHeaderDecode, AnnouncedSizeReadsPastOtherFaults) {
    EXPECT_EQ(SpoolWire::announcedSize("{\"v\":2,\"size\":700}"), 700);
    EXPECT_EQ(SpoolWire::announcedSize("{\"size\":2147483648}"), SpoolWire::maxSize);
    EXPECT_FALSE(SpoolWire::announcedSize("{\"size\":2147483649}"));
    EXPECT_FALSE(SpoolWire::announcedSize("{\"size\":\"700\"}"));
    EXPECT_FALSE(SpoolWire::announcedSize("hello"));
    EXPECT_FALSE(SpoolWire::announcedSize(headerOfLength(8193)));
}

TEST(SpoolHeaderEncode, WritesOneCompactSortedLine) {
    // The title mixes what must be escaped (slash, quote, backslash, tab, control byte) with a
    // two-byte letter that must stay raw. Paper and turn are unset, so their keys do not appear in
    // the line at all.
    const Header header{Route::usb, "a/b \"q\" \\ \t\x01 \xc3\xa9", "eve", 2, "17", 1234, {}, {}};
    EXPECT_EQ(SpoolWire::encode(header),
              "{\"copies\":2,\"job\":\"17\",\"route\":\"usb\",\"size\":1234,"
              "\"title\":\"a\\/b \\\"q\\\" \\\\ \\t\\u0001 \xc3\xa9\",\"user\":\"eve\",\"v\":1}\n");
}

TEST(SpoolHeaderEncode, InvalidUtf8GivesTheRefusedLine) {
    // \xe9 opens a three-byte UTF-8 sequence that is not continued, so the user is invalid. One
    // such field gives up the whole header, yet the result is still a complete line, and decode
    // refuses it because it has no version.
    Header header{Route::wifi, "ok", "ev\xe9", 1, "1", 1, {}, {}};
    EXPECT_EQ(SpoolWire::encode(header), "{}\n");
    EXPECT_FALSE(SpoolWire::decode("{}"));
}

// Fixed seed, so a failure repeats. Values stay within what decode accepts, since copies outside 1
// to 99 would come back changed and a size outside the limits would be refused.
TEST(SpoolHeaderEncode, RoundTripsHeadersWithinTheLimits) {
    std::mt19937_64 rng(7);
    // Whole UTF-8 sequences only, so that any joined text stays valid; the line breaks and control
    // bytes are there to test the escaping.
    const std::string_view pieces[] = {"a",
                                       "Z",
                                       " ",
                                       "/",
                                       "\\",
                                       "\"",
                                       "\n",
                                       "\r",
                                       "\t",
                                       "\x01",
                                       "\x1f",
                                       "\x7f",
                                       "\xc3\xa9",
                                       "\xe2\x80\xa8",
                                       "\xf0\x9f\x98\x80",
                                       "\xe0\xb8\x81\xe0\xb8\xb5"};
    auto text = [&] {
        std::string s;
        for (int n = static_cast<int>(rng() % 30); n > 0; --n)
            s += pieces[rng() % std::size(pieces)];
        return s;
    };
    for (int i = 0; i < 500; ++i) {
        const Header header{rng() % 2 ? Route::usb : Route::wifi,
                            text(),
                            text(),
                            1 + static_cast<std::int64_t>(rng() % 99),
                            text(),
                            1 + static_cast<std::int64_t>(rng() % SpoolWire::maxSize),
                            {},
                            {}};
        const std::string encoded = SpoolWire::encode(header);
        ASSERT_EQ(encoded.back(), '\n');
        // The first newline found must also be the last byte. A title holding a raw line break
        // would otherwise split the header in two for a reader that goes line by line.
        ASSERT_EQ(encoded.find('\n'), encoded.size() - 1) << "a value must never end the line";
        const auto decoded = SpoolWire::decode(std::string_view(encoded).substr(0, encoded.size() - 1));
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(*decoded, header);
    }
}

// Each line break character turns into one space, so "a\r\nb" keeps two, and then blanks are
// trimmed from both ends. Only after that is the text compared with "(stdin)" or found empty,
// which is why "  (stdin) " also becomes "document". The limit is 120 characters as a reader sees
// them, not bytes or code points: 125 times e with a combining accent is cut to 120 pairs, 360
// bytes. An invalid byte becomes the replacement character.
TEST(SpoolTitle, CleansLineBreaksBlanksAndLength) {
    const std::string nbsp = "\xc2\xa0", ideographicSpace = "\xe3\x80\x80";
    struct Case {
        std::string title, cleaned;
    } cases[] = {
        {"Report.pdf", "Report.pdf"},
        {"", "document"},
        {"   \t ", "document"},
        {"(stdin)", "document"},
        {"  (stdin) ", "document"},
        {"\n", "document"},
        {"a\r\nb", "a  b"},
        {"\r\n  x \r", "x"},
        {nbsp + "x" + ideographicSpace, "x"},
        {"\xe2\x80\xa8x", "\xe2\x80\xa8x"}, // a line separator is no horizontal space
        {repeat("a", 200), repeat("a", 120)},
        {repeat("\xc3\xa9", 130), repeat("\xc3\xa9", 120)},
        // e + combining acute is one character; flags and joined emoji too.
        {repeat("e\xcc\x81", 125), repeat("e\xcc\x81", 120)},
        {repeat("\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 121), repeat("\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 120)},
        {repeat("\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", 122),
         repeat("\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", 120)},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpoolWire::cleanTitle(c.title), c.cleaned) << c.title;
}

// Scheme and path are compared without regard to case and the host is ignored, but the path must
// be exactly /usb: a trailing slash or an extra digit gives wifi. A foreign scheme, an empty URI
// and no URI at all fall back to wifi too.
TEST(SpoolRoute, FollowsTheDeviceUri) {
    struct Case {
        std::optional<std::string> uri;
        Route route;
    } cases[] = {
        {"vantrel:/usb", Route::usb},       {"VANTREL:/USB", Route::usb},
        {"Vantrel://host/usb", Route::usb}, {"vantrel:/wifi", Route::wifi},
        {"vantrel:/usb/", Route::wifi},     {"vantrel:/usb2", Route::wifi},
        {"ipp://host/usb", Route::wifi},    {"", Route::wifi},
        {std::nullopt, Route::wifi},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpoolWire::routeOfDeviceUri(c.uri), c.route) << c.uri.value_or("(none)");
    }
    // Raw names, unlike URIs, are case-sensitive and have no fallback: an unknown one gives no
    // route.
    EXPECT_EQ(SpoolWire::routeFromRaw("usb"), Route::usb);
    EXPECT_EQ(SpoolWire::routeFromRaw("wifi"), Route::wifi);
    EXPECT_FALSE(SpoolWire::routeFromRaw("Wifi"));
}

// The two optional keys take their sorted places, paper after job and turn after title. An unknown
// value, a different case or a wrong type drops just that member, and the header is still
// accepted.
TEST(SpoolHeaderEncode, APicturesPaperAndTurnGoInTheirPlacesAndOnlyKnownValuesAreRead) {
    const Header header{Route::wifi, "photo", "eve", 2, "17", 99, "Letter", "landscape"};
    const std::string encoded = SpoolWire::encode(header);
    EXPECT_EQ(encoded, "{\"copies\":2,\"job\":\"17\",\"paper\":\"Letter\",\"route\":\"wifi\",\"size\":99,"
                       "\"title\":\"photo\",\"turn\":\"landscape\",\"user\":\"eve\",\"v\":1}\n");
    // Comparing the optional with a header holds only when decode succeeded and all compared
    // fields match.
    EXPECT_EQ(SpoolWire::decode(std::string_view(encoded).substr(0, encoded.size() - 1)), header);

    struct Case {
        std::string members;
        std::optional<std::string> paper, turn;
    } cases[] = {
        {"", std::nullopt, std::nullopt},
        {",\"paper\":\"B5\",\"turn\":\"portrait\"", "B5", "portrait"},
        {",\"paper\":\"Legal\",\"turn\":\"upside down\"", std::nullopt, std::nullopt},
        {",\"paper\":\"a4\",\"turn\":\"Landscape\"", std::nullopt, std::nullopt},
        {",\"paper\":4,\"turn\":true", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = SpoolWire::decode(line(c.members));
        ASSERT_TRUE(decoded) << c.members;
        EXPECT_EQ(decoded->paper, c.paper) << c.members;
        EXPECT_EQ(decoded->turn, c.turn) << c.members;
    }
}

// A signature needs enough bytes to be told from a lookalike: "BMW service report" begins with BM
// but is no bitmap, RIFF counts only with WEBP after its length, and ftyp only with a fitting
// brand. The PDF mark may come late but must end within the first 1024 bytes: 1019 blanks plus its
// 5 bytes just fit, 1020 do not.
TEST(SpoolContent, PdfsAndThePicturesTheAppReadsAreToldByTheirFirstBytes) {
    using namespace std::string_literals;
    using SpoolWire::Content;
    // The s suffix keeps the zero bytes; a plain literal turned into a string would end at the
    // first one. In the ftyp cases below the literal is split because f is a hex digit and would
    // be read as part of the escape before it.
    const std::string bmpInfo = "BM\x36\x10\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"s;
    struct Case {
        std::string start;
        std::optional<Content> content;
    } cases[] = {
        {"%PDF-1.7\n", Content::pdf},
        {std::string(1019, ' ') + "%PDF-", Content::pdf},
        {std::string(1020, ' ') + "%PDF-", std::nullopt},
        {"\xff\xd8\xff\xdb\x00\x43"s, Content::jpeg},
        {"\xff\xd8\xff\xe0\x00\x10JFIF"s, Content::jpeg},
        {"\xff\xd8\xff\xee"s, Content::jpeg},
        {"\x89PNG\r\n\x1a\n"s, Content::png},
        {"GIF87a", Content::gif},
        {"GIF89a", Content::gif},
        {bmpInfo, Content::bmp},
        {"BMW service report\n", std::nullopt},
        {"II*\0"s, Content::tiff},
        {"MM\0*"s, Content::tiff},
        {"RIFF\x10\0\0\0WEBPVP8 "s, Content::webp},
        {"RIFF\x10\0\0\0WAVEfmt "s, std::nullopt},
        {"\0\0\0\x1c"
         "ftypheic"s,
         Content::heif},
        {"\0\0\0\x18"
         "ftypmif1"s,
         Content::heif},
        {"\0\0\0\x18"
         "ftypisom"s,
         std::nullopt},
        {"%!PS-Adobe-3.0\n", std::nullopt},
        {"", std::nullopt},
        {"\xff\xd8", std::nullopt},
    };
    // Only the first 12 bytes go into the message, as the padded PDF cases are over a thousand
    // bytes long.
    for (const auto& c : cases)
        EXPECT_EQ(SpoolWire::contentOf(c.start), c.content) << c.start.substr(0, 12);
    EXPECT_EQ(SpoolWire::suffix(Content::pdf), ".pdf");
    EXPECT_EQ(SpoolWire::suffix(Content::heif), ".heic");
}
