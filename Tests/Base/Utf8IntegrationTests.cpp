// The UTF-8 repair against Python's decoder.
#include "Base/Utf8.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"

#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

using namespace vantrel;

namespace {

// Runs a program and splits its output into lines; an empty line stays an element, so positions
// match the input.
std::vector<std::string> outputLines(const std::vector<std::string>& argv) {
    const auto result = test::runProgram(argv);
    // A fatal ASSERT needs a function that returns void, so a failed run is only recorded here and
    // the caller checks the line count.
    EXPECT_EQ(result.status, 0) << argv[0] << ": " << result.err;
    std::vector<std::string> out;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

} // namespace

TEST(Utf8Peers, RepairMatchesPythonReplaceDecoding) {
    test::TempDir dir;
    std::mt19937_64 rng(3);
    // These bytes sit at the edges of the UTF-8 rules: both ends of the continuation range, leads
    // such as E0, ED, F0 and F4 that narrow the second byte, and values that are never legal.
    const std::uint8_t interesting[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf,
                                        0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xec, 0xed, 0xee,
                                        0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
    std::vector<std::string> inputs;
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        // Lengths run from 0 to 11, so empty input is covered as well.
        for (int n = static_cast<int>(rng() % 12); n > 0; --n) {
            // About two bytes in three come from the table and the rest from the full range.
            s += static_cast<char>(rng() % 3 ? interesting[rng() % std::size(interesting)] : rng() % 256);
        }
        inputs.push_back(s);
    }
    {
        // Inputs travel as hex because they may hold newlines and NUL bytes, which would break a
        // file with one input a line.
        std::ofstream out(dir / "inputs");
        for (const auto& s : inputs) {
            for (unsigned char c : s)
                out << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
            out << '\n';
        }
    }
    const std::string script =
        "import sys\n"
        "for l in open(sys.argv[1]):\n"
        "    print(bytes.fromhex(l.strip()).decode('utf-8', 'replace').encode('utf-8').hex())\n";
    const auto out = outputLines({"python3", "-c", script, (dir / "inputs").string()});
    // The loop below indexes both lists with the same i, so their sizes must agree first.
    ASSERT_EQ(out.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string repaired = repairUtf8(inputs[i]);
        std::string hex;
        for (unsigned char c : repaired)
            hex += {"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]};
        EXPECT_EQ(hex, out[i]) << i;
        EXPECT_TRUE(isValidUtf8(repaired));
    }
}
