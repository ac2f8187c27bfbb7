// The Mach-O reader against object files that clang and llvm-lipo make.
#include "Binary/MachOReader.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using namespace vantrel;
using MachO::Arch;
namespace fs = std::filesystem;

namespace {

// Compiles one small C file for three processors and joins the objects into two universal files.
// This happens once for the whole suite, in a fresh folder that is removed at the end.
class MachOFixtures : public ::testing::Test {
protected:
    // Static because the suite's set-up and tear-down run without a fixture object.
    static inline fs::path dir;

    static void SetUpTestSuite() {
        // mkdtemp overwrites the X characters in place, so it needs a writable string.
        std::string templ = (fs::path(::testing::TempDir()) / "macho-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
        // The temporary stream closes at the end of this statement, so the source is complete
        // before clang reads it.
        std::ofstream(dir / "f.c") << "int twice(int x) { return 2 * x; }\n";
        // The quote opened here is closed inside each command, as in '<dir>/f.c', so a folder name
        // with spaces stays one shell argument.
        const std::string d = "'" + dir.string() + "/";
        const std::string commands[] = {
            "clang -target x86_64-apple-macos11 -c " + d + "f.c' -o " + d + "x86_64.o'",
            "clang -target arm64-apple-macos11 -c " + d + "f.c' -o " + d + "arm64.o'",
            "clang -target i386-apple-macos10.13 -c " + d + "f.c' -o " + d + "i386.o'",
            "llvm-lipo-14 -create " + d + "x86_64.o' " + d + "arm64.o' -output " + d + "universal.o'",
            "llvm-lipo-14 -create " + d + "i386.o' " + d + "arm64.o' -output " + d + "i386_arm64.o'",
        };
        for (const std::string& c : commands)
            ASSERT_EQ(std::system(c.c_str()), 0) << c;
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    // The first 512 bytes, as the office conversion reads them.
    static Bytes head(const char* name, std::size_t size = 512) {
        std::ifstream in(dir / name, std::ios::binary);
        EXPECT_TRUE(in) << name;
        Bytes b(size);
        in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(size));
        // Drops the unread tail, so a file shorter than the requested size is not padded with
        // zeros.
        b.resize(static_cast<std::size_t>(in.gcount()));
        return b;
    }
};

} // namespace

TEST_F(MachOFixtures, ObjectsFromClangAndLipo) {
    using List = std::optional<std::vector<Arch>>;
    struct Case {
        const char* file;
        std::size_t size;
        List expected;
    };
    // A thin file needs 8 bytes, magic and processor type. A universal one has 8 bytes of header
    // and entries of 20, so the second type lies at 28 to 31 and 32 bytes are enough. The i386
    // object alone gives nothing, but inside a universal file it is listed as other.
    const Case cases[] = {
        {"x86_64.o", 512, std::vector{Arch::x86_64}},
        {"arm64.o", 512, std::vector{Arch::arm64}},
        {"arm64.o", 8, std::vector{Arch::arm64}},
        {"arm64.o", 7, std::nullopt},
        {"i386.o", 512, std::nullopt}, // a 32-bit header
        {"universal.o", 512, std::vector{Arch::x86_64, Arch::arm64}},
        {"universal.o", 32, std::vector{Arch::x86_64, Arch::arm64}},
        {"universal.o", 31, std::nullopt},
        {"universal.o", 28, std::nullopt},
        {"i386_arm64.o", 512, std::vector{Arch::other, Arch::arm64}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MachO::archs(head(c.file, c.size)), c.expected) << c.file << " cut to " << c.size;
    }
    auto universal = MachO::archs(head("universal.o"));
    ASSERT_TRUE(universal);
    // The second argument says whether the machine has Apple silicon: the universal file runs on
    // Intel through its x86_64 part, the arm64 object does not.
    EXPECT_TRUE(MachO::runs(*universal, false));
    auto arm = MachO::archs(head("arm64.o"));
    ASSERT_TRUE(arm);
    EXPECT_FALSE(MachO::runs(*arm, false));
    EXPECT_TRUE(MachO::runs(*arm, true));
}
