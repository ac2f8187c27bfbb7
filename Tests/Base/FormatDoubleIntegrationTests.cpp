// Python's repr of a float uses the same shortest round-trip digits: it checks ours.
#include "Base/FormatDouble.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>

using namespace vantrel;

// Half of the values are random bit patterns and half are two-decimal numbers; Python reads both
// and counts the texts that differ from its own.
TEST(FormatDoubleWithPython, DigitsAreTheShortestThatReadBack) {
    const test::TempDir dir; // the script runs from a fresh folder of this test's alone
    {
        // Both streams live in this inner block, so they are flushed and closed before Python
        // opens the two files.
        std::ofstream script(dir / "check.py");
        // normalize() drops trailing zeros, so only sign, digits and exponent are compared:
        // "100.0" and "1e+02" would count as equal.
        script << "import sys\n"
                  "from decimal import Decimal\n"
                  "bad = 0\n"
                  "for line in open(sys.argv[1]):\n"
                  "    exact, ours = line.split()\n"
                  "    x = float.fromhex(exact)\n"
                  "    want = Decimal(repr(x)).normalize().as_tuple()\n"
                  "    got = Decimal(ours).normalize().as_tuple()\n"
                  "    if want != got or float(ours) != x:\n"
                  "        bad += 1\n"
                  "        print('mismatch', exact, ours, repr(x))\n"
                  "print('checked', bad)\n";
        std::ofstream values(dir / "values");
        std::mt19937_64 random(11);
        std::uniform_real_distribution<double> everyday(-1e6, 1e6);
        for (int i = 0; i < 20'000; ++i) {
            double value;
            if (i % 2 == 0) {
                std::uint64_t bits = random();
                std::memcpy(&value, &bits, sizeof value);
            } else {
                value = std::nearbyint(everyday(random) * 100) / 100; // prices, millimetres, percentages
            }
            // A NaN is unequal to itself, so the script would report it as a mismatch.
            if (!std::isfinite(value) || value == 0)
                continue;
            char hex[64];
            // %a writes the exact binary value, so float.fromhex gets the same double with no
            // decimal rounding in between.
            std::snprintf(hex, sizeof hex, "%a", value);
            values << hex << ' ' << formatDouble(value) << '\n';
        }
    }
    const auto ran = test::runProgram({"python3", (dir / "check.py").string(), (dir / "values").string()});
    const std::string& out = ran.out;
    // The count is printed last, so a script that cannot start or stops early fails here too.
    EXPECT_NE(out.find("checked 0\n"), std::string::npos) << out.substr(0, 2000);
}
