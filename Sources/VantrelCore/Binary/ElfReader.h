// Tells whether a program file can run on this machine, from its first bytes:
// a "#!" script always can (its interpreter is the system's business); an ELF
// executable or shared object can when it is built for this processor, word size
// and byte order. Only the header is read; the caller passes the bytes.
#pragma once

#include "Base/Bytes.h"

#include <cstdint>
#include <optional>

namespace vantrel::Elf {

// What an ELF header says a file is built for.
struct Target {
    std::uint16_t machine = 0;  // e_machine (EM_X86_64, EM_AARCH64, ...)
    std::uint8_t wordSize = 0;  // EI_CLASS: 1 for 32-bit, 2 for 64-bit
    std::uint8_t byteOrder = 0; // EI_DATA: 1 little-endian, 2 big-endian
    bool operator==(const Target&) const = default;
};

struct Header {
    Target target;
    std::uint16_t type = 0; // e_type (ET_EXEC, ET_DYN, ...)
};

// The ELF header at the start of `head`; nothing when the bytes are not one.
std::optional<Header> header(ByteView head);

// The processor the file is built for (e_machine); nothing when not ELF.
std::optional<std::uint16_t> machine(ByteView head);

// What this program itself was built for.
Target thisMachine();

// Whether the program that starts with `head` runs on `host`.
bool runs(ByteView head, Target host = thisMachine());

} // namespace vantrel::Elf
