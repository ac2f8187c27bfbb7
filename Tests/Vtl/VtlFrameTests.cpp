/*
 * Checks the byte layout of single frames without any connection: VtlWriter builds them and
 * VtlReader takes their payloads apart. A frame is an 8-byte header followed by the payload, with
 * integers in little-endian order and strings preceded by one length byte. The writer cuts
 * oversized values to fit, whereas the reader throws VtlFormatError when bytes are missing.
 */
#include "Vtl/VtlErrors.h"
#include "Vtl/VtlFrame.h"
#include "Vtl/VtlProtocol.h"
#include "Vtl/VtlWriter.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// Drops the 8 header bytes, so the tests compare payload fields alone.
Bytes payloadOf(const VtlWriter& w) {
    Bytes b = w.toBytes();
    return Bytes(b.begin() + 8, b.end());
}

} // namespace

TEST(VtlWriter, StrCutsOnCharacterBoundary) {
    const std::string two = "\xC3\xA9";       // é
    const std::string three = "\xE2\x82\xAC"; // €
    struct Case {
        std::string text;
        std::size_t sent;
    } cases[] = {
        {std::string(255, 'a'), 255},
        {std::string(256, 'a'), 255},
        {std::string(254, 'a') + two, 254},   // bytes 255-256 are one character
        {std::string(253, 'a') + three, 253}, // bytes 254-256 are one character
        {std::string(255, 'a') + two, 255},   // a character starts at byte 256
        {"", 0},
    };
    for (const auto& c : cases) {
        Bytes p = payloadOf(VtlWriter(VtlType::hello).str(c.text));
        // The extra byte is the length prefix, which counts bytes, not characters, and so limits a
        // string to 255.
        ASSERT_EQ(p.size(), c.sent + 1) << c.text.size();
        EXPECT_EQ(p[0], c.sent);
        EXPECT_EQ(std::string(p.begin() + 1, p.end()), c.text.substr(0, c.sent));
    }
}

TEST(VtlWriter, FieldsAreLittleEndianAndCutToTheirWidth) {
    // 70000 is 0x11170, so its low 16 bits 0x1170 go out as 70 11; 0x1FF keeps FF, and -1 becomes
    // FF FF.
    Bytes p = payloadOf(VtlWriter(VtlType::hello).u16(70000).u8(0x1FF).u32(0x01020304).u16(-1));
    EXPECT_EQ(p, (Bytes{0x70, 0x11, 0xFF, 0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF}));
}

TEST(VtlWriter, HeaderCarriesMagicTypeZeroAndLength) {
    EXPECT_EQ(VtlWriter::empty(VtlType::status), (Bytes{'Q', 'V', 0x02, 0, 0, 0, 0, 0}));
    Bytes frame = VtlWriter(VtlType::cancel).u32(7).toBytes();
    EXPECT_EQ(frame, (Bytes{'Q', 'V', 0x15, 0, 4, 0, 0, 0, 7, 0, 0, 0}));
}

TEST(VtlReader, ReadsFieldsInOrderAndIgnoresTheRest) {
    Bytes p = payloadOf(
        VtlWriter(VtlType::hello).u8(9).u16(0xBEEF).u32(0xDEADBEEF).str("hi").bytes(Bytes{1, 2, 3}).u8(4));
    VtlReader r(p);
    EXPECT_EQ(r.u8(), 9);
    EXPECT_EQ(r.u16(), 0xBEEF);
    EXPECT_EQ(r.u32(), 0xDEADBEEFu);
    EXPECT_EQ(r.str(), "hi");
    EXPECT_EQ(r.bytes(3), (Bytes{1, 2, 3}));
    EXPECT_EQ(r.remaining(), 1u);
    EXPECT_EQ(r.rest(), Bytes{4});
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(VtlReader, ShortReadsFailAndKeepThePosition) {
    Bytes p{1, 2, 3};
    VtlReader r(p);
    r.u8();
    // Two bytes remain and u32 needs four; the failed read consumes nothing, so the u16 below
    // still gets 02 03.
    EXPECT_THROW(r.u32(), VtlFormatError);
    EXPECT_EQ(r.position(), 1u);
    EXPECT_THROW(r.bytes(-1), VtlFormatError);
    EXPECT_EQ(r.u16(), 0x0302);
    try {
        r.u8();
        FAIL();
    } catch (const VtlFormatError& e) {
        EXPECT_STREQ(e.what(), "VTL frame too short");
    }

    Bytes str{5, 'a', 'b'}; // promises five bytes, holds two
    VtlReader s(str);
    EXPECT_THROW(s.str(), VtlFormatError);
    EXPECT_EQ(s.position(), 1u); // the length byte stays consumed
}

TEST(VtlReader, InvalidUtf8BecomesReplacementCharacters) {
    // The leading 4 is the length. 0xFF can never occur in UTF-8, and 0xC3 opens a two-byte
    // character that the string ends too early to finish.
    Bytes p{4, 'o', 0xFF, 'k', 0xC3};
    EXPECT_EQ(VtlReader(p).str(), "o\xEF\xBF\xBDk\xEF\xBF\xBD");
    Bytes end{0xE2, 0x82}; // a cut three-byte character is one replacement
    EXPECT_EQ(VtlReader(end).text(2), "\xEF\xBF\xBD");
}
