/*
 * Checks how the ELF reader decides from a file's first bytes whether this machine can run it.
 * Real programs give the positive cases, and copies of this test's own header with one byte
 * changed give the negative ones. Scripts starting with "#!" count as runnable too, although they
 * have no ELF header and so no machine.
 */
#include "Binary/ElfReader.h"

#include <elf.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

using namespace vantrel;

namespace {

Bytes head(const std::filesystem::path& path, std::size_t size = 512) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    Bytes b(size);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(size));
    // A file shorter than the requested size leaves zeros at the end; cutting to gcount keeps them
    // from being taken for file content.
    b.resize(static_cast<std::size_t>(in.gcount()));
    return b;
}

Bytes text(std::string_view s) {
    return toBytes(s);
}

} // namespace

TEST(ElfReader, ProgramsOfThisMachineRun) {
    // This test program, the shell, the dynamic loader, a shared library: all built for here.
    for (const char* path : {"/proc/self/exe", "/bin/sh", "/usr/bin/env", "/lib64/ld-linux-x86-64.so.2",
                             "/lib/ld-linux-aarch64.so.1"}) {
        // The list covers several systems, and no single one needs to have each path.
        if (!std::filesystem::exists(path))
            continue;
        Bytes b = head(path);
        SCOPED_TRACE(path);
        ASSERT_TRUE(Elf::header(b));
        EXPECT_EQ(Elf::machine(b), Elf::thisMachine().machine);
        EXPECT_TRUE(Elf::runs(b));
    }
#if defined(__x86_64__)
    EXPECT_EQ(Elf::thisMachine(), (Elf::Target{EM_X86_64, ELFCLASS64, ELFDATA2LSB}));
#elif defined(__aarch64__)
    EXPECT_EQ(Elf::thisMachine(), (Elf::Target{EM_AARCH64, ELFCLASS64, ELFDATA2LSB}));
#endif
}

TEST(ElfReader, HeadersThatDoNotRunHere) {
    // 64 bytes are the full size of a 64-bit ELF header.
    const Bytes own = head("/proc/self/exe", 64);
    ASSERT_EQ(own.size(), 64u);
    const bool little = own[EI_DATA] == ELFDATA2LSB;
    // e_type is the 16-bit field at offset 16 and e_machine the one at 18, so the low byte comes
    // first in little-endian files and second in big-endian ones.
    const std::size_t typeLow = little ? 16 : 17;
    const std::size_t machineLow = little ? 18 : 19;
    const std::uint8_t otherMachine = Elf::thisMachine().machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
        // Tells a valid header that does not fit this machine from bytes that are no valid header:
        // in both cases runs() is false, but only the first still gives a header.
        bool isElf;
    };
    const Case cases[] = {
        {"another processor", machineLow, otherMachine, true},
        {"32-bit Intel", machineLow, EM_386, true},
        {"other word size", EI_CLASS,
         static_cast<std::uint8_t>(own[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64), true},
        {"relocatable object", typeLow, ET_REL, true},
        {"core dump", typeLow, ET_CORE, true},
        {"unknown word size", EI_CLASS, 3, false},
        {"unknown byte order", EI_DATA, 0, false},
        {"unknown version", EI_VERSION, 2, false},
        {"bad magic", EI_MAG1, 'e', false},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so exactly one byte differs from a program that
        // runs. Changing the low byte is enough for the processor types used here, as they are all
        // below 256.
        Bytes b = own;
        b[c.offset] = c.value;
        EXPECT_FALSE(Elf::runs(b)) << c.what;
        EXPECT_EQ(Elf::header(b).has_value(), c.isElf) << c.what;
    }
    // The other byte order reads the machine the other way round.
    Bytes swapped = own;
    // Only the byte order mark changes, not the fields, so x86-64's 0x003E is now read as 0x3E00.
    swapped[EI_DATA] = little ? ELFDATA2MSB : ELFDATA2LSB;
    ASSERT_TRUE(Elf::machine(swapped));
    const std::uint16_t m = *Elf::machine(own);
    EXPECT_EQ(*Elf::machine(swapped), static_cast<std::uint16_t>(m >> 8 | (m & 0xFF) << 8));
    EXPECT_FALSE(Elf::runs(swapped));

    // Cut before the end of e_machine.
    EXPECT_TRUE(Elf::machine(Bytes(own.begin(), own.begin() + 20)));
    EXPECT_FALSE(Elf::machine(Bytes(own.begin(), own.begin() + 19)));
    EXPECT_FALSE(Elf::runs(Bytes(own.begin(), own.begin() + 19)));
}

TEST(ElfReader, Scripts) {
    struct Case {
        const char* start;
        bool runs;
    };
    // Only the two bytes "#!" at the very start count; a missing interpreter does not matter,
    // while a space before them does.
    const Case cases[] = {
        {"#!/bin/sh\necho hi\n", true},
        {"#!", true},
        {"#! /usr/bin/env python3\n", true},
        {"#", false},
        {"# comment\n", false},
        {" #!/bin/sh\n", false},
        {"", false},
        {"MZ\x90", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Elf::runs(text(c.start)), c.runs) << c.start;
    EXPECT_FALSE(Elf::machine(text("#!/bin/sh\n")));

    // The office suite's program is a shell script on Debian.
    const char* soffice = "/usr/lib/libreoffice/program/soffice";
    // Machines without the office suite skip this check.
    if (std::filesystem::exists(soffice)) {
        EXPECT_TRUE(Elf::runs(head(soffice)));
    }
}
