/*
 * Checks the two steps that turn gray pixels into printed bits. The tone curve maps each of the
 * 256 grays through white point, black point and darkness; ditherRow then compares the mapped
 * value with the BlueNoise threshold at the pixel's row and column, and packs the results into
 * bytes with 1 for white. Thresholds run from 0 to 254, so a tone of 0 is black and a tone of 255
 * white at any position.
 */
#include "Raster/BlueNoise.h"
#include "Raster/Halftone.h"

#include <gtest/gtest.h>
#include <random>
#include <stdexcept>

namespace vantrel {
namespace {

TEST(HalftoneTest, ToneCurveFollowsWhitePointBlackPointAndDarkness) {
    // Expected values worked out with Python (round() halves to even, the same pow).
    struct Case {
        std::int64_t whitePoint, blackPoint, darkness;
        std::vector<int> levels;
    };
    // The inputs sit on both sides of the points used below: 40 and 41 at the black point, 199 and
    // 200, 246 and 247 at the white points.
    const std::vector<int> inputs = {0, 1, 40, 41, 64, 128, 192, 199, 200, 246, 247, 254, 255};
    // With darkness 0 the curve is a straight line: for white point 247, level 128 gives 128 * 255
    // / 247 = 132.1, so 132, and 247 upwards gives 255. Positive darkness lowers the middle levels
    // (128 to 77 at 5), negative raises them (to 172 at -5).
    const Case cases[] = {
        {247, 0, 0, {0, 1, 41, 42, 66, 132, 198, 205, 206, 254, 255, 255, 255}},
        {255, 0, 5, {0, 0, 10, 11, 23, 77, 156, 166, 167, 240, 241, 253, 255}},
        {255, 0, -5, {0, 11, 88, 89, 115, 172, 217, 221, 222, 250, 250, 254, 255}},
        {247, 0, 2, {0, 0, 26, 27, 47, 112, 186, 194, 195, 254, 255, 255, 255}},
        {200, 40, -1, {0, 0, 0, 3, 46, 149, 243, 253, 255, 255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        const auto tone = Halftone(c.whitePoint, c.blackPoint, c.darkness).toneCurve();
        ASSERT_EQ(tone.size(), 256u);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_EQ(tone[static_cast<std::size_t>(inputs[i])], c.levels[i])
                << c.whitePoint << "/" << c.blackPoint << "/" << c.darkness << " level " << inputs[i];
        }
    }
    const auto identity = Halftone(255, 0, 0).toneCurve();
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(identity[static_cast<std::size_t>(i)], i);
    }
}

TEST(HalftoneTest, ValuesOutsideTheirRangesAreClamped) {
    EXPECT_TRUE(Halftone::validDarkness(-5));
    EXPECT_TRUE(Halftone::validDarkness(5));
    EXPECT_FALSE(Halftone::validDarkness(6));
    EXPECT_FALSE(Halftone::validDarkness(-6));

    // The constructor clamps and does not throw. The black point ends at 254, one below the white
    // point, which leaves a range between them to stretch.
    const Halftone h(400, 900, 99);
    EXPECT_EQ(h.whitePoint(), 255);
    EXPECT_EQ(h.blackPoint(), 254);
    EXPECT_EQ(h.darkness(), 5);
    EXPECT_EQ(Halftone(0, -3, -9).whitePoint(), 1);
    EXPECT_EQ(Halftone(0, -3, -9).blackPoint(), 0);
    // Paper stays white and solid black stays black whatever the settings.
    for (const Halftone& t : {Halftone(400, 900, 99), Halftone(0, -3, -9), Halftone(128, 0, 3)}) {
        EXPECT_EQ(t.toneCurve().front(), 0);
        EXPECT_EQ(t.toneCurve().back(), 255);
    }
}

TEST(HalftoneTest, RowsPackEightPixelsAByteWithWhitePadding) {
    const Halftone h(247, 0, 0);
    struct Case {
        std::uint8_t gray;
        std::int64_t count;
        std::vector<std::uint8_t> bytes;
    };
    // The first pixel is the highest bit. Ten black pixels give 0x00, then two 0 bits and six
    // padding bits of 1: 0x3F. Gray 250 lies above the white point of 247 and so prints as paper.
    const Case cases[] = {
        {255, 10, {0xFF, 0xFF}}, {0, 10, {0x00, 0x3F}}, {0, 8, {0x00}},
        {250, 3, {0xFF}},        {0, 1, {0x7F}},        {0, 17, {0x00, 0x00, 0x7F}},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> gray(static_cast<std::size_t>(c.count), c.gray);
        // One byte more than the row needs, filled with a marker that has to survive the call.
        std::vector<std::uint8_t> out(c.bytes.size() + 1, 0xAA);
        h.ditherRow(gray.data(), c.count, 5, out.data());
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end() - 1), c.bytes)
            << int(c.gray) << " x " << c.count;
        EXPECT_EQ(out.back(), 0xAA) << "wrote past the row";
    }
}

// Each pixel against the rule itself: white when threshold < tone[gray], over random rows
// of every length from 1 to 80, at many rows, with the fast paths for paper included.
TEST(HalftoneTest, EveryPixelFollowsTheThresholdRule) {
    // A fixed seed gives the same rows on each run, so a failure can be repeated.
    std::mt19937 random(3);
    for (const Halftone& h :
         {Halftone(247, 0, 0), Halftone(255, 0, 4), Halftone(230, 10, -3), Halftone(1, 0, 0),
          Halftone(255, 254, 5), Halftone(128, 127, -5), Halftone(200, 60, 1)}) {
        const auto tone = h.toneCurve();
        for (std::int64_t count = 1; count <= 80; ++count) {
            std::vector<std::uint8_t> gray(static_cast<std::size_t>(count));
            for (auto& g : gray) {
                const auto r = random();
                // About a third of the pixels are plain paper, which mixes 255s with other grays
                // inside the same byte.
                g = r % 3 == 0 ? 255 : static_cast<std::uint8_t>(r >> 8);
            }
            const std::int64_t y = static_cast<std::int64_t>(random() % 5000);
            std::vector<std::uint8_t> out(static_cast<std::size_t>((count + 7) / 8));
            h.ditherRow(gray.data(), count, y, out.data());
            for (std::int64_t x = 0; x < count; ++x) {
                // The low five bits pick the matrix cell: row 37 uses matrix row 5, column 33 uses
                // matrix column 1.
                const bool white = BlueNoise::table()[static_cast<std::size_t>((y & 31) * 32 + (x & 31))] <
                                   tone[gray[static_cast<std::size_t>(x)]];
                // Pixel 10 is in byte 1 at bit 5. A mismatch ends the test here, as one wrong row
                // would otherwise report dozens of pixels.
                ASSERT_EQ(bool((out[static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1), white)
                    << "x " << x << " y " << y << " count " << count;
            }
        }
    }
}

TEST(HalftoneTest, MatrixTilesEvery32RowsAndColumns) {
    const Halftone h(247, 0, 0);
    std::vector<std::uint8_t> gray(96);
    for (std::size_t i = 0; i < gray.size(); ++i) {
        // 37 is odd, so i * 37 % 32 passes through all 32 values before it repeats; times 8 they
        // spread over 0 ... 248.
        gray[i] = static_cast<std::uint8_t>(i * 37 % 32 * 8); // the same 32 levels in each third
    }
    std::vector<std::uint8_t> a(12), b(12);
    h.ditherRow(gray.data(), 96, 7, a.data());
    h.ditherRow(gray.data(), 96, 7 + 32, b.data());
    EXPECT_EQ(a, b);
    // Four bytes are 32 columns, one width of the matrix, so equal grays have to give equal bytes
    // in each third.
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 4, a.begin() + 4));
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 4, a.begin() + 8));
}

TEST(HalftoneTest, ArrayFormReadsFromStartAndGrowsTheOutput) {
    const Halftone h(247, 0, 0);
    std::vector<std::uint8_t> gray(40);
    for (std::size_t i = 0; i < gray.size(); ++i) {
        gray[i] = static_cast<std::uint8_t>(i * 6);
    }
    std::vector<std::uint8_t> expected(2);
    h.ditherRow(gray.data() + 20, 12, 3, expected.data());

    Bytes out;
    // The start moves the reading but not the matrix: gray[20] meets the threshold of column 0,
    // just as with the pointer form above. The empty output grows to the two bytes that 12 pixels
    // need.
    h.ditherRow(gray, 20, 12, 3, out);
    EXPECT_EQ(out, expected);

    Bytes longer(5, 0x11);
    h.ditherRow(gray, 20, 12, 3, longer);
    EXPECT_EQ(Bytes(longer.begin(), longer.begin() + 2), expected);
    // A longer output is neither shortened nor cleared behind the row.
    EXPECT_EQ(longer[2], 0x11);

    // 30 + 11 is one past the 40 grays. A negative start and a count of 0 are refused in the same
    // way.
    EXPECT_THROW(h.ditherRow(gray, 30, 11, 3, out), std::out_of_range);
    EXPECT_THROW(h.ditherRow(gray, -1, 4, 3, out), std::out_of_range);
    EXPECT_THROW(h.ditherRow(gray, 0, 0, 3, out), std::out_of_range);
}

} // namespace
} // namespace vantrel
