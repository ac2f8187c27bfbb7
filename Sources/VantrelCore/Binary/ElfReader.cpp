/*
 * Decodes the identification bytes, type and machine of an ELF header and compares them with what
 * this code was compiled for. `header` does the checking and decoding; `machine` and `runs` build
 * on it. The host's values are fixed at compile time by the preprocessor, so nothing is asked of
 * the running system.
 */
#include "Binary/ElfReader.h"

#include <elf.h>

namespace vantrel::Elf {

namespace {

constexpr std::size_t typeOffset = 16;
constexpr std::size_t machineOffset = 18;

// The caller must have checked that `offset + 1` is in range. The bytes 3E 00 give 0x003E in
// little-endian order and 0x3E00 in big-endian order.
std::uint16_t read16(ByteView b, std::size_t offset, std::uint8_t byteOrder) {
    return byteOrder == ELFDATA2LSB ? std::uint16_t(b[offset] | b[offset + 1] << 8)
                                    : std::uint16_t(b[offset] << 8 | b[offset + 1]);
}

} // namespace

std::optional<Header> header(ByteView head) {
    // Twenty bytes reach the end of the machine field, which covers every read below. Both word
    // sizes keep these fields at the same offsets.
    if (head.size() < machineOffset + 2)
        return std::nullopt;
    if (head[EI_MAG0] != ELFMAG0 || head[EI_MAG1] != ELFMAG1 || head[EI_MAG2] != ELFMAG2 ||
        head[EI_MAG3] != ELFMAG3) {
        return std::nullopt;
    }
    std::uint8_t wordSize = head[EI_CLASS];
    std::uint8_t byteOrder = head[EI_DATA];
    if ((wordSize != ELFCLASS32 && wordSize != ELFCLASS64) ||
        (byteOrder != ELFDATA2LSB && byteOrder != ELFDATA2MSB) || head[EI_VERSION] != EV_CURRENT) {
        return std::nullopt;
    }
    Header h;
    h.target = {read16(head, machineOffset, byteOrder), wordSize, byteOrder};
    h.type = read16(head, typeOffset, byteOrder);
    return h;
}

std::optional<std::uint16_t> machine(ByteView head) {
    auto h = header(head);
    if (!h)
        return std::nullopt;
    return h->target.machine;
}

Target thisMachine() {
#if defined(__x86_64__)
    constexpr std::uint16_t m = EM_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint16_t m = EM_AARCH64;
#elif defined(__i386__)
    constexpr std::uint16_t m = EM_386;
#elif defined(__arm__)
    constexpr std::uint16_t m = EM_ARM;
#elif defined(__powerpc64__)
    constexpr std::uint16_t m = EM_PPC64;
#elif defined(__s390x__)
    constexpr std::uint16_t m = EM_S390;
#elif defined(__riscv)
    constexpr std::uint16_t m = EM_RISCV;
#elif defined(__mips__)
    constexpr std::uint16_t m = EM_MIPS;
#else
#error "unknown processor: add its e_machine here"
#endif
    constexpr std::uint8_t wordSize = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr std::uint8_t byteOrder = ELFDATA2LSB;
#else
    constexpr std::uint8_t byteOrder = ELFDATA2MSB;
#endif
    return {m, wordSize, byteOrder};
}

bool runs(ByteView head, Target host) {
    if (head.size() >= 2 && head[0] == '#' && head[1] == '!')
        return true;
    auto h = header(head);
    if (!h)
        return false;
    // Position-independent executables carry ET_DYN just as shared objects do, so the type alone
    // cannot tell them apart.
    bool program = h->type == ET_EXEC || h->type == ET_DYN;
    // Machine, word size and byte order must all be equal: an EM_386 program is refused for an
    // x86-64 host.
    return program && h->target == host;
}

} // namespace vantrel::Elf
