/*
 * Checks the Mach-O reader on headers built by hand, so that it needs no compiler. One test turns
 * bytes into a list of processor types, with cuts placed right at the edges of fields; the other
 * decides from such a list whether an Intel or an Apple silicon machine can run the file.
 * Universal headers are big-endian and the accepted thin ones little-endian, which is why only the
 * former are written with putBe.
 */
#include "Binary/MachOReader.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace vantrel;
using MachO::Arch;

namespace {

// Writes the highest byte first and grows the buffer when needed: 0x01000007 becomes 01 00 00 07.
void putBe(Bytes& b, std::size_t offset, std::uint32_t v) {
    if (b.size() < offset + 4)
        b.resize(offset + 4);
    for (int i = 0; i < 4; ++i)
        b[offset + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A universal header with the given processor types, padded to `size` bytes.
Bytes universal(std::uint32_t magic, std::vector<std::uint32_t> cpus, std::size_t entrySize,
                std::size_t size) {
    Bytes b;
    putBe(b, 0, magic);
    putBe(b, 4, static_cast<std::uint32_t>(cpus.size()));
    // Only the processor type of each entry is filled in; its other fields stay zero.
    for (std::size_t i = 0; i < cpus.size(); ++i)
        putBe(b, 8 + i * entrySize, cpus[i]);
    // This can also shorten: two 20-byte entries fill 32 bytes up to the last type, and a size of
    // 28 cuts that type off.
    b.resize(size);
    return b;
}

// The high byte 01 marks the 64-bit form of a processor type; a plain 7 is 32-bit Intel and is
// read as other.
constexpr std::uint32_t x86 = 0x01000007, arm = 0x0100000C;

} // namespace

TEST(MachOReader, Headers) {
    using List = std::optional<std::vector<Arch>>;
    struct Case {
        const char* what;
        Bytes bytes;
        List expected;
    };
    // Eight entries are accepted and nine refused, although 200 bytes hold all nine types. With
    // 0xCAFEBABF an entry takes 32 bytes, so the second type is at 40 and the header needs 44
    // bytes; 43 is one short.
    const Case cases[] = {
        {"64-bit arm64", {0xCF, 0xFA, 0xED, 0xFE, 0x0C, 0x00, 0x00, 0x01}, std::vector{Arch::arm64}},
        {"64-bit x86_64", {0xCF, 0xFA, 0xED, 0xFE, 0x07, 0x00, 0x00, 0x01, 0x03}, std::vector{Arch::x86_64}},
        {"64-bit 32-bit Intel", {0xCF, 0xFA, 0xED, 0xFE, 0x07, 0x00, 0x00, 0x00}, std::vector{Arch::other}},
        {"64-bit cut", {0xCF, 0xFA, 0xED, 0xFE, 0x0C, 0x00, 0x00}, std::nullopt},
        {"32-bit header", {0xCE, 0xFA, 0xED, 0xFE, 0x07, 0x00, 0x00, 0x00}, std::nullopt},
        {"big-endian 64-bit", {0xFE, 0xED, 0xFA, 0xCF, 0x01, 0x00, 0x00, 0x0C}, std::nullopt},
        {"three bytes", {0xCF, 0xFA, 0xED}, std::nullopt},
        {"empty", {}, std::nullopt},
        {"ELF", {0x7F, 'E', 'L', 'F', 2, 1, 1, 0}, std::nullopt},
        {"universal x86_64 arm64", universal(0xCAFEBABE, {x86, arm}, 20, 32),
         std::vector{Arch::x86_64, Arch::arm64}},
        {"universal cut at 28", universal(0xCAFEBABE, {x86, arm}, 20, 28), std::nullopt},
        {"universal count only", universal(0xCAFEBABE, {x86}, 20, 8), std::nullopt},
        {"universal count cut", universal(0xCAFEBABE, {}, 20, 7), std::nullopt},
        {"universal 0 entries", universal(0xCAFEBABE, {}, 20, 64), std::nullopt},
        {"universal 8 entries", universal(0xCAFEBABE, std::vector<std::uint32_t>(8, arm), 20, 168),
         std::vector<Arch>(8, Arch::arm64)},
        {"universal 9 entries", universal(0xCAFEBABE, std::vector<std::uint32_t>(9, arm), 20, 200),
         std::nullopt},
        {"universal 64-bit entries", universal(0xCAFEBABF, {0x7, arm}, 32, 44),
         std::vector{Arch::other, Arch::arm64}},
        {"universal 64-bit cut", universal(0xCAFEBABF, {x86, arm}, 32, 43), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MachO::archs(c.bytes), c.expected) << c.what;

    // The second type of a 64-bit universal list is read at offset 40.
    Bytes wide = universal(0xCAFEBABF, {x86, 0}, 32, 64);
    // The two offsets get different types, so a reader that stepped by 20 bytes would find x86_64
    // twice and fail.
    putBe(wide, 40, arm);
    putBe(wide, 28, x86); // where a 20-byte entry would sit
    EXPECT_EQ(MachO::archs(wide), (std::vector{Arch::x86_64, Arch::arm64}));
}

TEST(MachOReader, Runs) {
    struct Case {
        std::vector<Arch> archs;
        bool intel, appleSilicon;
    };
    // x86_64 code runs on both kinds of machine, since Apple silicon can translate it, but arm64
    // code does not run on Intel. One usable entry is enough, and an empty list runs nowhere.
    const Case cases[] = {
        {{Arch::arm64}, false, true},
        {{Arch::x86_64}, true, true},
        {{Arch::other}, false, false},
        {{}, false, false},
        {{Arch::other, Arch::arm64}, false, true},
        {{Arch::arm64, Arch::x86_64}, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MachO::runs(c.archs, false), c.intel) << c.archs.size();
        EXPECT_EQ(MachO::runs(c.archs, true), c.appleSilicon) << c.archs.size();
    }
}
