/*
 * Reads the magic number, then the processor types behind it, and maps them to the few
 * architectures the program tells apart. A single-architecture header yields a list of one, a
 * universal header one item per entry, duplicates included. `runs` then needs just that list and
 * the kind of Mac.
 */
#include "Binary/MachOReader.h"

#include <algorithm>
#include <cstdint>

namespace vantrel::MachO {

namespace {

constexpr std::uint32_t universalMagic = 0xCAFEBABE;      // 20-byte entries
constexpr std::uint32_t universal64Magic = 0xCAFEBABF;    // 32-byte entries
constexpr std::uint32_t header64MagicAsRead = 0xCFFAEDFE; // 0xFEEDFACF stored little-endian
constexpr std::uint32_t cpuArm64 = 0x0100000C;
constexpr std::uint32_t cpuX86_64 = 0x01000007;
constexpr std::uint32_t maxUniversalEntries = 8;

std::optional<std::uint32_t> le(ByteView b, std::size_t offset) {
    if (b.size() < offset + 4)
        return std::nullopt;
    return std::uint32_t(b[offset]) | std::uint32_t(b[offset + 1]) << 8 | std::uint32_t(b[offset + 2]) << 16 |
           std::uint32_t(b[offset + 3]) << 24;
}

std::optional<std::uint32_t> be(ByteView b, std::size_t offset) {
    if (b.size() < offset + 4)
        return std::nullopt;
    return std::uint32_t(b[offset]) << 24 | std::uint32_t(b[offset + 1]) << 16 |
           std::uint32_t(b[offset + 2]) << 8 | std::uint32_t(b[offset + 3]);
}

Arch archOf(std::uint32_t cpuType) {
    switch (cpuType) {
    case cpuArm64:
        return Arch::arm64;
    case cpuX86_64:
        return Arch::x86_64;
    default:
        return Arch::other;
    }
}

} // namespace

std::optional<std::vector<Arch>> archs(ByteView head) {
    // Read big-endian whatever the file: universal headers are stored that way, while a
    // little-endian 64-bit header shows up with its bytes swapped.
    auto magic = be(head, 0);
    if (!magic)
        return std::nullopt;

    if (*magic == header64MagicAsRead) {
        auto cpu = le(head, 4);
        if (!cpu)
            return std::nullopt;
        return std::vector<Arch>{archOf(*cpu)};
    }
    if (*magic == universalMagic || *magic == universal64Magic) {
        std::size_t entrySize = *magic == universalMagic ? 20 : 32;
        auto count = be(head, 4);
        // Java class files start with 0xCAFEBABE too; their version number lands in the count,
        // such as 52, and is over the limit.
        if (!count || *count < 1 || *count > maxUniversalEntries)
            return std::nullopt;
        std::vector<Arch> list;
        for (std::size_t i = 0; i < *count; ++i) {
            // The processor type is the first field of an entry. With 20-byte entries the second
            // one is read at 8 + 20 = 28.
            auto cpu = be(head, 8 + i * entrySize);
            if (!cpu)
                return std::nullopt; // a cut-off list is no list
            list.push_back(archOf(*cpu));
        }
        return list;
    }
    return std::nullopt;
}

bool runs(const std::vector<Arch>& list, bool appleSilicon) {
    auto holds = [&](Arch a) { return std::find(list.begin(), list.end(), a) != list.end(); };
    // An empty list, or one holding nothing but `other`, runs nowhere.
    return holds(Arch::x86_64) || (appleSilicon && holds(Arch::arm64));
}

} // namespace vantrel::MachO
