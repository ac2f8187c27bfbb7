/*
 * Checks rounding to the nearest integer with ties to even, and the text form of doubles. The
 * formatting is tested twice: a table fixes the exact spelling, and random values prove that the
 * text reads back to the same number.
 */
#include "Base/FormatDouble.h"
#include "Base/Rounding.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>

using namespace vantrel;

// Only exact halves look at the neighbour's parity: 4156.5 goes down to 4156 and 4157.5 up to
// 4158, while 210 * 600 / 25.4 is about 4960.63 and simply rounds to 4961.
TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    struct Case {
        double in, out;
    } cases[] = {
        {2.5, 2},       {3.5, 4},
        {4157.5, 4158}, {4156.5, 4156},
        {0.5, 0},       {1.5, 2},
        {-1.5, -2},     {-2.5, -2},
        {2.4999, 2},    {2.5001, 3},
        {-0.4, -0.0},   {1e300, 1e300},
        {7, 7},         {210 * 600 / 25.4, 4961},
    };
    for (const auto& c : cases)
        EXPECT_EQ(roundHalfEven(c.in), c.out) << c.in;
    // -0.5 becomes a negative zero.
    EXPECT_EQ(roundHalfEven(-0.5), 0.0);
    // -0.0 == 0.0 holds, so the comparison above cannot see the sign; signbit can.
    EXPECT_TRUE(std::signbit(roundHalfEven(-0.5)));
}

TEST(FormatDouble, WritesNumbersAsThePlatformDescribesThem) {
    // The table pins both switches to exponent form. At the small end 0.0001 is still written out
    // and 0.00009 becomes "9e-05"; at the large end 2^53, 9007199254740992, is still written out
    // and the next double, 9007199254740994, is not.
    struct Case {
        double in;
        const char* out;
    } cases[] = {
        {5.0, "5.0"},
        {2.5, "2.5"},
        {1e-05, "1e-05"},
        {0.1, "0.1"},
        {1e16, "1e+16"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {-1.5, "-1.5"},
        {100, "100.0"},
        {12345.678, "12345.678"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {0.00009, "9e-05"},
        {1.5e-07, "1.5e-07"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3, "0.3333333333333333"},
        {1e15, "1000000000000000.0"},
        {9007199254740992.0, "9007199254740992.0"},
        {-9007199254740992.0, "-9007199254740992.0"},
        {9007199254740994.0, "9.007199254740994e+15"},
        {1e100, "1e+100"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatDouble(c.in), c.out);
}

TEST(FormatDouble, EveryFiniteValueReadsBack) {
    std::mt19937_64 random(7);
    for (int i = 0; i < 100'000; ++i) {
        // Raw bits give subnormal, huge and negative values alike; the fixed seed repeats the same
        // ones on each run.
        std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // A NaN would fail the equality check below even if its text were right.
        if (!std::isfinite(value))
            continue;
        auto text = formatDouble(value);
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    }
}
