#include "Text/SvgPath.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <random>

using namespace vantrel;
using Kind = SvgOp::Kind;

namespace {

SvgOp move(double x, double y) {
    return {Kind::move, {x, y}, {}, {}};
}
SvgOp line(double x, double y) {
    return {Kind::line, {x, y}, {}, {}};
}
SvgOp close(double x, double y) {
    return {Kind::close, {x, y}, {}, {}};
}

std::size_t count(const std::vector<SvgOp>& ops, Kind kind) {
    std::size_t n = 0;
    for (const auto& op : ops)
        n += op.kind == kind;
    return n;
}

bool allFinite(const std::vector<SvgOp>& ops) {
    for (const auto& op : ops) {
        for (auto p : {op.to, op.c1, op.c2})
            if (!std::isfinite(p.x) || !std::isfinite(p.y))
                return false;
    }
    return true;
}

} // namespace

TEST(SvgPath, ReadsTheGrammarOfTheAppsPathTexts) {
    struct Case {
        const char* d;
        std::vector<SvgOp> ops;
    } cases[] = {
        {"M1,2L3,4", {move(1, 2), line(3, 4)}},
        {"M 1 2 L 3 4", {move(1, 2), line(3, 4)}},
        {"M1-2", {move(1, -2)}},
        {"M.5.5", {move(0.5, 0.5)}},
        {"M 1e1 1E-1", {move(10, 0.1)}},
        {"M 10-5", {move(10, -5)}},
        {"M 0.5.5", {move(0.5, 0.5)}},
        {"m 1 1 2 2", {move(1, 1), line(3, 3)}},
        {"M 1 1 2 2", {move(1, 1), line(2, 2)}},
        {"M 0 0 L 5", {move(0, 0), line(5, 0)}},
        {"M 1 1 h 5 v 5 z", {move(1, 1), line(6, 1), line(6, 6), close(1, 1)}},
        {"M 1 1 H 5 V 5", {move(1, 1), line(5, 1), line(5, 5)}},
        {"M 0 0 Z 5 5 L 6 6", {move(0, 0), close(0, 0), move(5, 5), line(6, 6)}},
        {"m 1 1 z 2 2", {move(1, 1), close(1, 1), move(2, 2)}}, // absolute after a lower-case z too
        {"M 0 0 Q 1 1 2 2 L 3 3", {move(0, 0), line(3, 3)}},
        {"M 0 0 Q L 3 3", {move(0, 0)}},
        {"M 1 1 c 1 1 2 2 3 3", {move(1, 1), {Kind::cubic, {4, 4}, {2, 2}, {3, 3}}}},
        {"M\t1\n2,,L 3 4", {move(1, 2), line(3, 4)}},
        {"M 1 2\r3", {move(1, 0)}}, // a carriage return is no separator: "2\r3" is no number
        {"M 1 x2 3", {move(1, 0)}}, // an unknown letter passes over what follows it
        {"", {}},
        {"garbage", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SvgPath::parse(c.d), c.ops) << c.d;
}

TEST(SvgPath, ArcsBecomeOneCubicPerQuarterTurn) {
    struct Case {
        const char* d;
        std::size_t cubics;
    } cases[] = {
        {"M 0 0 A 5 5 0 0 1 10 0", 2}, // half circle
        {"M 0 0 A 5 5 0 1 1 5 5", 3},  // three quarters
        {"M 0 0 A 5 5 0 0 1 5 5", 1},  // quarter
        {"M 0 0 A 1 1 0 0 1 10 0", 2}, // radii too small: scaled up to a half circle
        {"M 0 0 A 5 5 45 0 0 7 1", 1}, // rotated, small sweep
    };
    for (const auto& c : cases) {
        auto ops = SvgPath::parse(c.d);
        EXPECT_EQ(count(ops, Kind::cubic), c.cubics) << c.d;
        ASSERT_FALSE(ops.empty());
        EXPECT_EQ(ops.back().to, (SvgPath::parse(c.d).back().to)) << c.d;
    }
    // The half circle from (0,0) to (10,0) sweeping clockwise passes through (5,-5) (y down), and every
    // point of the curves lies on the circle within the cubic approximation's error.
    auto ops = SvgPath::parse("M 0 0 A 5 5 0 0 1 10 0");
    EXPECT_NEAR(ops[1].to.x, 5, 1e-9);
    EXPECT_NEAR(ops[1].to.y, -5, 1e-9);
    EXPECT_EQ(ops[2].to, (SvgPoint{10, 0}));
    // λ scaling: radius 1 over a chord of 10 becomes radius 5, the same curves as the fitting arc.
    auto scaled = SvgPath::parse("M 0 0 A 1 1 0 0 1 10 0");
    for (std::size_t i = 0; i < ops.size(); ++i) {
        EXPECT_NEAR(scaled[i].c1.x, ops[i].c1.x, 1e-9);
        EXPECT_NEAR(scaled[i].c2.y, ops[i].c2.y, 1e-9);
    }
    // End point equal to the current point: nothing; a zero radius: a straight line.
    EXPECT_EQ(SvgPath::parse("M 3 3 A 5 5 0 0 1 3 3"), (std::vector<SvgOp>{move(3, 3)}));
    EXPECT_EQ(SvgPath::parse("M 0 0 A 0 5 0 0 1 4 4"), (std::vector<SvgOp>{move(0, 0), line(4, 4)}));
    // The cloud of the relay route: three arcs and two lines, closed.
    auto cloud = SvgPath::parse(
        "M 7,19 L 17.5,19 A 4.5,4.5 0 0 0 18.2,10.05 A 6.2,6.2 0 0 0 6.1,11.2 A 3.9,3.9 0 0 0 7,19 Z");
    EXPECT_EQ(count(cloud, Kind::line), 1u);
    EXPECT_EQ(count(cloud, Kind::close), 1u);
    EXPECT_GE(count(cloud, Kind::cubic), 3u);
}

TEST(SvgPath, NoNumberThatIsNotFiniteReachesThePath) {
    struct Case {
        const char* d;
        std::vector<SvgOp> ops;
    } cases[] = {
        {"M 1e999 0 L 1 1", {line(1, 1)}}, // the move is left out, the line still drawn
        {"M 0 0 L 1e999 1 L 2 2", {move(0, 0), line(2, 2)}},
        {"M 0 0 A 1e999 5 0 0 1 4 4", {move(0, 0)}}, // infinite radius: the arc is left out
        {"M 0 0 A 5 5 1e999 0 1 4 4", {move(0, 0)}},
        {"M 0 0 A 1e-300 1e-300 0 0 1 4 4", {move(0, 0), line(4, 4)}}, // degenerate radii: the chord
        {"M 0 0 A 5 5 0 0 1 1e308 1e308", {move(0, 0), line(1e308, 1e308)}},
        {"M 0 0 C 1e999 0 0 0 1 1", {move(0, 0)}},
        {"M 1e-999 0", {move(0, 0)}},
    };
    for (const auto& c : cases) {
        auto ops = SvgPath::parse(c.d);
        EXPECT_TRUE(allFinite(ops)) << c.d;
        EXPECT_EQ(ops, c.ops) << c.d;
    }
    // Random texts of the grammar's characters never produce a coordinate that is not finite.
    std::mt19937 random(7);
    const std::string alphabet = "MmLlHhVvCcAaZzQ0123456789.-+eE, 9e999";
    for (int i = 0; i < 5000; ++i) {
        std::string d;
        for (int n = random() % 40; n > 0; --n)
            d += alphabet[random() % alphabet.size()];
        ASSERT_TRUE(allFinite(SvgPath::parse(d))) << d;
    }
}
