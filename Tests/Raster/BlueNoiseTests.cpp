#include "Raster/BlueNoise.h"
#include "Support/TestProcess.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <vector>

namespace vantrel {
namespace {

constexpr int n = BlueNoise::n;
using Ranks = std::array<std::int32_t, n * n>;

double torusDistance(int a, int b) {
    const int dx = std::abs(a % n - b % n);
    const int dy = std::abs(a / n - b / n);
    const int wx = std::min(dx, n - dx);
    const int wy = std::min(dy, n - dy);
    return std::sqrt(double(wx * wx + wy * wy));
}

double minDistanceBelow(const Ranks& ranks, int below) {
    double best = 1e9;
    for (int a = 0; a < n * n; ++a) {
        for (int b = a + 1; b < n * n; ++b) {
            if (ranks[a] < below && ranks[b] < below) {
                best = std::min(best, torusDistance(a, b));
            }
        }
    }
    return best;
}

// The flat-gray pattern of a ranking: cell on when its rank is below `count`.
std::vector<double> pattern(const Ranks& ranks, int count) {
    std::vector<double> cells(n * n);
    for (int i = 0; i < n * n; ++i) {
        cells[i] = ranks[i] < count ? 1 : 0;
    }
    return cells;
}

// Radially averaged power spectrum of one 32 x 32 tile (the mean removed), by the integer
// radius of the frequency (u, v), u and v in -16 ... 15 cycles per tile.
std::map<int, double> radialPower(const std::vector<double>& cells) {
    double mean = 0;
    for (double c : cells) {
        mean += c;
    }
    mean /= n * n;
    using Complex = std::complex<double>;
    std::vector<Complex> rows(n * n);
    for (int y = 0; y < n; ++y) {
        for (int u = 0; u < n; ++u) {
            Complex sum = 0;
            for (int x = 0; x < n; ++x) {
                sum += (cells[y * n + x] - mean) * std::polar(1.0, -2 * std::numbers::pi * u * x / n);
            }
            rows[y * n + u] = sum;
        }
    }
    std::map<int, double> total;
    std::map<int, int> count;
    for (int v = 0; v < n; ++v) {
        for (int u = 0; u < n; ++u) {
            Complex sum = 0;
            for (int y = 0; y < n; ++y) {
                sum += rows[y * n + u] * std::polar(1.0, -2 * std::numbers::pi * v * y / n);
            }
            const int fu = u < n / 2 ? u : u - n;
            const int fv = v < n / 2 ? v : v - n;
            const int radius = static_cast<int>(std::lround(std::sqrt(double(fu * fu + fv * fv))));
            total[radius] += std::norm(sum);
            ++count[radius];
        }
    }
    for (auto& [radius, power] : total) {
        power /= count[radius];
    }
    return total;
}

// Power at radii 1 ... 4 (the lowest eighth of the band) relative to white noise of the
// same density, whose expected power is N p (1 - p) at every frequency.
double lowFrequencyShare(const Ranks& ranks, int count) {
    const auto power = radialPower(pattern(ranks, count));
    const double p = double(count) / (n * n);
    double low = 0;
    for (int r = 1; r <= 4; ++r) {
        low += power.at(r);
    }
    return low / 4 / (n * n * p * (1 - p));
}

// How far the dots in 8 x 8 windows of the tiled pattern stray from the window's share:
// the root mean square over the windows that cross an edge where tiles meet, and over
// those inside one tile.
struct WindowSpread {
    double acrossEdges = 0;
    double inside = 0;
};

WindowSpread windowSpread(const Ranks& ranks, int count) {
    const double expected = 64.0 * count / (n * n);
    double across = 0;
    double inside = 0;
    int acrossCount = 0;
    int insideCount = 0;
    for (int y0 = 0; y0 < n; ++y0) {
        for (int x0 = 0; x0 < n; ++x0) {
            int on = 0;
            for (int y = y0; y < y0 + 8; ++y) {
                for (int x = x0; x < x0 + 8; ++x) {
                    on += ranks[(y % n) * n + x % n] < count;
                }
            }
            const double square = (on - expected) * (on - expected);
            if (x0 + 8 > n || y0 + 8 > n) {
                across += square;
                ++acrossCount;
            } else {
                inside += square;
                ++insideCount;
            }
        }
    }
    return {std::sqrt(across / acrossCount), std::sqrt(inside / insideCount)};
}

Ranks shuffledRanks() {
    Ranks ranks{};
    for (int i = 0; i < n * n; ++i) {
        ranks[i] = i;
    }
    std::shuffle(ranks.begin(), ranks.end(), std::mt19937(7));
    return ranks;
}

const int grayCounts[] = {64, 128, 256, 384, 512, 640, 768, 896, 960};

TEST(BlueNoiseTest, EveryRankOnceAndThresholdsAreItsBins) {
    std::vector<int> seen(n * n, 0);
    for (std::int32_t r : BlueNoise::ranks()) {
        ASSERT_GE(r, 0);
        ASSERT_LT(r, n * n);
        ++seen[r];
    }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int s) { return s == 1; }));

    std::map<int, int> uses;
    for (int i = 0; i < n * n; ++i) {
        EXPECT_EQ(BlueNoise::table()[i], BlueNoise::ranks()[i] * 255 / 1024);
        ++uses[BlueNoise::table()[i]];
    }
    ASSERT_EQ(uses.size(), 255u); // 0 ... 254
    for (const auto& [value, times] : uses) {
        const bool five = value == 0 || value == 63 || value == 127 || value == 191;
        EXPECT_EQ(times, five ? 5 : 4) << value;
    }
}

TEST(BlueNoiseTest, FirstRowsAreTheGivenOnes) {
    const std::int32_t firstRow[] = {143, 236, 64,  122, 246, 15,  211, 70, 48,  151, 199,
                                     44,  69,  209, 127, 172, 154, 87,  28, 222, 110, 249,
                                     92,  194, 52,  123, 191, 166, 2,   90, 207, 75};
    const std::int32_t secondRowStart[] = {182, 39, 136, 205};
    const auto& t = BlueNoise::table();
    EXPECT_TRUE(std::equal(std::begin(firstRow), std::end(firstRow), t.begin()));
    EXPECT_TRUE(std::equal(std::begin(secondRowStart), std::end(secondRowStart), t.begin() + n));
}

TEST(BlueNoiseTest, NearRanksLieFarApartAcrossTileEdges) {
    // Thresholds below 4 are ranks 0 ... 16, below 16 ranks 0 ... 64.
    EXPECT_GE(minDistanceBelow(BlueNoise::ranks(), 17), 5.3);
    EXPECT_GE(minDistanceBelow(BlueNoise::ranks(), 65), 2.8);
}

TEST(BlueNoiseTest, FlatGraysHaveLittleLowFrequencyPower) {
    for (int count : grayCounts) {
        EXPECT_LT(lowFrequencyShare(BlueNoise::ranks(), count), 0.1) << count;
    }
    // The measure tells blue noise from white noise: a random order fails it.
    const Ranks random = shuffledRanks();
    for (int count : grayCounts) {
        EXPECT_GT(lowFrequencyShare(random, count), 0.3) << count;
    }
}

TEST(BlueNoiseTest, TilesMeetWithoutSeams) {
    // Windows across the edges where tiles meet hold their share of dots as closely as
    // windows inside a tile, and far more closely than white noise (whose spread is
    // sqrt(64 p (1 - p)), 4 dots at half gray).
    for (int count : grayCounts) {
        const double p = double(count) / (n * n);
        const double white = std::sqrt(64 * p * (1 - p));
        const WindowSpread spread = windowSpread(BlueNoise::ranks(), count);
        EXPECT_LT(spread.acrossEdges, 0.5 * white) << count;
        EXPECT_LT(spread.acrossEdges, 1.25 * spread.inside + 0.1) << count;
        EXPECT_GT(windowSpread(shuffledRanks(), count).acrossEdges, 0.7 * white) << count;
    }
}

#ifdef VANTREL_BLUENOISE_TOOL
TEST(BlueNoiseTest, GeneratorMakesTheCommittedTable) {
    const test::ProgramResult run = test::runProgram({VANTREL_BLUENOISE_TOOL});
    ASSERT_EQ(run.status, 0) << run.err;
    std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/Sources/VantrelCore/Raster/BlueNoiseRanks.inc",
                     std::ios::binary);
    std::ostringstream committed;
    committed << in.rdbuf();
    ASSERT_FALSE(committed.str().empty());
    EXPECT_EQ(run.out, committed.str());
}
#endif

} // namespace
} // namespace vantrel
