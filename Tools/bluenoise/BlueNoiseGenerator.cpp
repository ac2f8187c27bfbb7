// Makes the 32 x 32 blue-noise ranking behind the halftone's threshold matrix.
//
// Void-and-cluster on a torus: a Gaussian energy (sigma 1.5, wrapped at the
// edges) measures how crowded each cell is. An initial random set of 10 % of the
// cells is relaxed by moving its tightest cluster into its largest void until that
// no longer changes anything; its points are then ranked downwards by removing the
// tightest cluster, and the remaining cells upwards by filling the largest void.
//
// The first row and the start of the second row of the matrix are fixed values
// (thresholds floor(rank * 255 / 1024)). Each of those cells may only take a rank
// of its threshold's bin; when a bin's ranks run out, its open cells are placed
// first (earliest deadline), and shortly before its bin a fixed cell already counts
// towards the energy, so that its neighbourhood stays free for it.
//
// Usage: vantrel-bluenoise [output.inc]   (standard output without an argument)
// The output is the rank of each cell, row after row, as a C++ initialiser list.
// Everything is deterministic: mt19937's raw output with a fixed seed, ties go to
// the lowest cell index.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int n = 32;
constexpr int cells = n * n;
constexpr int initialPoints = 102; // about 10 % of the cells
constexpr double sigma = 1.5;
constexpr std::uint32_t seed = 20260101;
// A fixed cell starts to repel other points at this share of its bin's first rank.
constexpr double ghostStart = 0.95;

// Thresholds the finished matrix must show: all of row 0, then the first four cells of row 1.
constexpr std::array<int, 36> fixedThresholds = {143, 236, 64,  122, 246, 15, 211, 70,  48,  151, 199, 44,
                                                 69,  209, 127, 172, 154, 87, 28,  222, 110, 249, 92,  194,
                                                 52,  123, 191, 166, 2,   90, 207, 75,  182, 39,  136, 205};

int threshold(int rank) {
    return rank * 255 / cells;
}

struct Window {
    int lo = 0;
    int hi = cells - 1;
    bool fixed = false;
};

class Generator {
public:
    Generator() {
        for (int dy = 0; dy < n; ++dy) {
            for (int dx = 0; dx < n; ++dx) {
                const int wx = std::min(dx, n - dx);
                const int wy = std::min(dy, n - dy);
                kernel_[dy * n + dx] = std::exp(-(wx * wx + wy * wy) / (2 * sigma * sigma));
            }
        }
        for (std::size_t i = 0; i < fixedThresholds.size(); ++i) {
            Window& w = window_[i];
            w.fixed = true;
            w.lo = cells;
            w.hi = -1;
            for (int r = 0; r < cells; ++r) {
                if (threshold(r) == fixedThresholds[i]) {
                    w.lo = std::min(w.lo, r);
                    w.hi = std::max(w.hi, r);
                }
            }
            if (w.lo <= initialPoints - 1 && w.hi >= initialPoints) {
                fail("a fixed cell's bin straddles the initial set");
            }
        }
    }

    std::array<int, cells> run() {
        makeInitialSet();
        relax();
        const std::array<bool, cells> initial = on_;
        const std::array<double, cells> initialEnergy = energy_;

        rank_.fill(-1);
        for (int r = initialPoints - 1; r >= 0; --r) {
            const int c = pick(r, /*adding=*/false);
            toggle(c);
            rank_[c] = r;
        }
        on_ = initial;
        energy_ = initialEnergy;
        for (int r = initialPoints; r < cells; ++r) {
            const int c = pick(r, /*adding=*/true);
            toggle(c);
            rank_[c] = r;
        }
        return rank_;
    }

private:
    [[noreturn]] static void fail(const char* why) {
        std::fprintf(stderr, "vantrel-bluenoise: %s\n", why);
        std::exit(1);
    }

    // Fixed cells that are still to come already repel the points placed shortly before
    // them, the more the nearer their bin, so that no point takes the room they will need.
    void setGhosts(int r) {
        ghost_.fill(0);
        for (int f = 0; f < cells; ++f) {
            const Window& w = window_[f];
            if (!w.fixed || on_[f] || w.lo <= 0) {
                continue;
            }
            const double weight = std::clamp((double(r) / w.lo - ghostStart) / (1 - ghostStart), 0.0, 1.0);
            const int fx = f % n;
            const int fy = f / n;
            for (int y = 0; y < n; ++y) {
                const int dy = (y - fy + n) % n;
                for (int x = 0; x < n; ++x) {
                    ghost_[y * n + x] += weight * kernel_[dy * n + (x - fx + n) % n];
                }
            }
        }
    }

    double crowding(int c) const { return energy_[c] + ghost_[c]; }

    void toggle(int c) {
        on_[c] = !on_[c];
        const double sign = on_[c] ? 1.0 : -1.0;
        const int cx = c % n;
        const int cy = c / n;
        for (int y = 0; y < n; ++y) {
            const int dy = (y - cy + n) % n;
            for (int x = 0; x < n; ++x) {
                energy_[y * n + x] += sign * kernel_[dy * n + (x - cx + n) % n];
            }
        }
    }

    void makeInitialSet() {
        std::mt19937 random(seed);
        int count = 0;
        for (int c = 0; c < cells; ++c) {
            if (window_[c].fixed && window_[c].hi < initialPoints) {
                toggle(c);
                ++count;
            }
        }
        while (count < initialPoints) {
            const int c = static_cast<int>(random() % cells);
            if (!on_[c] && !window_[c].fixed) {
                toggle(c);
                ++count;
            }
        }
    }

    // Moves the tightest cluster into the largest void until the void is the cluster itself.
    void relax() {
        setGhosts(initialPoints);
        for (int step = 0; step < 100000; ++step) {
            int cluster = -1;
            for (int c = 0; c < cells; ++c) {
                if (on_[c] && !window_[c].fixed && (cluster < 0 || crowding(c) > crowding(cluster))) {
                    cluster = c;
                }
            }
            toggle(cluster);
            int hole = -1;
            for (int c = 0; c < cells; ++c) {
                if (!on_[c] && !window_[c].fixed && (hole < 0 || crowding(c) < crowding(hole))) {
                    hole = c;
                }
            }
            toggle(hole);
            if (hole == cluster) {
                return;
            }
        }
        fail("the initial set did not settle");
    }

    // The cell that takes rank r: the tightest cluster among the points when removing,
    // the largest void among the empty cells when adding, restricted to the cells whose
    // window holds r, and to the fixed cells whose deadline has come.
    int pick(int r, bool adding) {
        setGhosts(r);
        std::vector<int> open;
        for (int c = 0; c < cells; ++c) {
            if (on_[c] != adding && window_[c].fixed && window_[c].lo <= r && r <= window_[c].hi) {
                open.push_back(c);
            }
        }
        // Earliest deadline first: the hi end when ranks go up, the lo end when they go down.
        auto slack = [&](int c) { return adding ? window_[c].hi - r : r - window_[c].lo; };
        std::sort(open.begin(), open.end(), [&](int a, int b) { return slack(a) < slack(b); });
        std::vector<int> forced;
        for (std::size_t k = 0; k < open.size(); ++k) {
            if (static_cast<int>(k) + 1 > slack(open[k]) + 1) {
                fail("a fixed cell missed its bin");
            }
            if (static_cast<int>(k) + 1 == slack(open[k]) + 1) {
                forced.assign(open.begin(), open.begin() + static_cast<long>(k) + 1);
                break;
            }
        }

        int best = -1;
        auto consider = [&](int c) {
            if (best < 0 || (adding ? crowding(c) < crowding(best) : crowding(c) > crowding(best))) {
                best = c;
            }
        };
        if (!forced.empty()) {
            for (int c : forced) {
                consider(c);
            }
        } else {
            for (int c = 0; c < cells; ++c) {
                const Window& w = window_[c];
                if (on_[c] != adding && rank_[c] < 0 && (!w.fixed || (w.lo <= r && r <= w.hi))) {
                    consider(c);
                }
            }
        }
        if (best < 0) {
            fail("no cell can take a rank");
        }
        return best;
    }

    std::array<double, cells> kernel_{};
    std::array<double, cells> energy_{};
    std::array<double, cells> ghost_{};
    std::array<bool, cells> on_{};
    std::array<int, cells> rank_{};
    std::array<Window, cells> window_{};
};

double minDistance(const std::array<int, cells>& rank, int below) {
    double best = std::numeric_limits<double>::infinity();
    for (int a = 0; a < cells; ++a) {
        for (int b = a + 1; b < cells; ++b) {
            if (rank[a] < below && rank[b] < below) {
                const int dx = std::abs(a % n - b % n);
                const int dy = std::abs(a / n - b / n);
                const int wx = std::min(dx, n - dx);
                const int wy = std::min(dy, n - dy);
                best = std::min(best, std::sqrt(double(wx * wx + wy * wy)));
            }
        }
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: vantrel-bluenoise [output.inc]\n");
        return 2;
    }
    const std::array<int, cells> rank = Generator().run();

    std::ostringstream text;
    text << "// Generated by vantrel-bluenoise (Tools/bluenoise): do not edit.\n"
         << "// Ranks 0...1023 of a 32 x 32 blue-noise order, row after row; void-and-cluster on a\n"
         << "// torus, Gaussian sigma " << sigma << ", " << initialPoints << " initial points, seed " << seed
         << ".\n";
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            text << rank[y * n + x] << (x + 1 < n ? ", " : ",\n");
        }
    }
    std::fprintf(stderr, "min distance: ranks < 17: %.3f, ranks < 65: %.3f\n", minDistance(rank, 17),
                 minDistance(rank, 65));

    if (argc == 2) {
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out << text.str();
        if (!out) {
            std::fprintf(stderr, "vantrel-bluenoise: cannot write %s\n", argv[1]);
            return 1;
        }
    } else {
        std::cout << text.str();
    }
    return 0;
}
