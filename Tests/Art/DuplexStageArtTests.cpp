/*
 * Checks the looping duplex animation, whose state is worked out from the time alone. Five sheets
 * rest on the cover until 1.8 s, slide along it until 2.6, are carried freely until 4.5, then
 * slide on the tray and lie still from 5.3. Hand, finger, key light, halo and fades follow the
 * same clock, which wraps at 9.6 s. The tests pin projected corners, the joins between phases, the
 * drawing order and the key outlines, so a changed phase time has to be changed here in several
 * tests.
 */
#include "Art/DuplexStageArt.h"
#include "ExpectNear.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace vantrel {
namespace {

using namespace DuplexStageArt;

using test::expectNear;

// Compares neither w nor v.x, so two poses can match across a join while w differs; the join test
// checks w itself.
void expectSamePose(const Pose& a, const Pose& b, double tolerance = 1e-9) {
    EXPECT_NEAR(a.head.x, b.head.x, tolerance);
    EXPECT_NEAR(a.head.y, b.head.y, tolerance);
    EXPECT_NEAR(a.head.z, b.head.z, tolerance);
    EXPECT_NEAR(a.v.y, b.v.y, tolerance);
    EXPECT_NEAR(a.v.z, b.v.z, tolerance);
}

TEST(DuplexStageArtTest, ReferencePositions) {
    const auto cover = corners(onCover(0, 0));
    expectNear(cover[0], {94.56, 76.93});
    expectNear(cover[1], {216.99, 93.95});
    expectNear(cover[2], {252.62, 144.76});
    expectNear(cover[3], {138.92, 125.53});
    const auto tray = corners(onTray(4, 0));
    expectNear(tray[0], {99.58, 240.75});
    expectNear(tray[1], {214.41, 270.36});
    expectNear(tray[2], {260.73, 230.80});
    expectNear(tray[3], {152.68, 206.57});
    expectNear(grip(onCover(4, 0)).at, {218.25, 90.71});
    EXPECT_EQ(printedSign(), 1);
    EXPECT_NEAR(holdAng(), 7.785, 0.001);
}

TEST(DuplexStageArtTest, PosesJoinWithoutJumps) {
    for (int i = 0; i < sheetCount; ++i) {
        SCOPED_TRACE(i);
        expectSamePose(poseAt(i, 1.8), onCover(i, 0));
        // Each join is probed at its own time and 1e-9 s earlier, so the formulas of both phases
        // must agree there.
        expectSamePose(poseAt(i, 1.8 - 1e-9), onCover(i, 0));
        const Pose carried = poseAt(i, 2.6);
        EXPECT_EQ(carried.w, Where::free);
        expectSamePose(carried, onCover(i, 104), 1e-4); // the slopes are unit vectors to six places
        expectSamePose(poseAt(i, 2.6 - 1e-9), onCover(i, 104), 1e-4);
        expectSamePose(poseAt(i, 4.5 - 1e-9), onTray(i, -64), 1e-4);
        // The later phase owns the boundary: at exactly 4.5 the sheet already counts as on the
        // tray, as at 2.6 it already counts as free.
        const Pose lowered = poseAt(i, 4.5);
        EXPECT_EQ(lowered.w, Where::tray);
        expectSamePose(lowered, onTray(i, -64));
        expectSamePose(poseAt(i, 5.3 - 1e-9), onTray(i, 0), 1e-4);
        expectSamePose(poseAt(i, 5.3), onTray(i, 0));
        expectSamePose(poseAt(i, 9), onTray(i, 0));
    }
}

TEST(DuplexStageArtTest, PrintedFacesShowOnTheCoverAndTurnAwayInTheCarry) {
    EXPECT_TRUE(printedInView(poseAt(0, 0)));
    EXPECT_TRUE(printedInView(poseAt(4, 3.0)));
    EXPECT_FALSE(printedInView(poseAt(4, 4.0)));
    EXPECT_FALSE(printedInView(poseAt(0, 6)));
    // Edge-on near 3.52 s: the sign of the area changes there.
    double lastPrinted = 0;
    // Steps through the carry by 1 ms and keeps the last time with a positive area. Positive means
    // printed side in view because printedSign() is 1, as checked above.
    for (double t = 2.6; t < 4.5; t += 0.001) {
        if (area(corners(poseAt(2, t))) > 0) {
            lastPrinted = t;
        }
    }
    EXPECT_NEAR(lastPrinted, 3.52, 0.01);
    // A sheet seen exactly edge-on shows no lines.
    Pose edgeOn = onCover(0, 0);
    edgeOn.v = Vec3{0, 0, 0};
    EXPECT_FALSE(printedInView(edgeOn));
}

TEST(DuplexStageArtTest, KeyLightHandAndFinger) {
    EXPECT_TRUE(lit(0));
    EXPECT_TRUE(lit(7.0));
    EXPECT_FALSE(lit(0.15));
    EXPECT_FALSE(lit(7.05));
    EXPECT_FALSE(lit(7.2));

    EXPECT_FALSE(hand(0.59));
    EXPECT_FALSE(hand(6.01));
    // The hand exists from 0.6 to 6.0, both ends included, but is fully transparent at the ends.
    // Outside that span the result is empty, so it is tested before use.
    ASSERT_TRUE(hand(0.6));
    EXPECT_EQ(hand(0.6)->opacity, 0);
    ASSERT_TRUE(hand(6.0));
    EXPECT_EQ(hand(6.0)->opacity, 0);
    EXPECT_NEAR(hand(0.75)->opacity, 0.6, 1e-12);
    // Holding: the hand is on the grip of the top sheet and moves with it.
    const Placed held = *hand(3.0);
    expectNear(held.at, grip(poseAt(4, 3.0)).at, 1e-12);
    EXPECT_EQ(held.opacity, 1);
    // The hand nears the grip with a cubic ease-out. At 1.0 it is 0.4 into a 0.9 s approach, so (1
    // - 0.4/0.9)^3 = 0.171 of the 170 units remain, about 28.9 in x after the cosine.
    EXPECT_NEAR(hand(1.0)->at.x - grip(poseAt(4, 1.0)).at.x,
                170 * (1 - (1 - std::pow(1 - 0.4 / 0.9, 3))) * std::cos(holdAng() * M_PI / 180), 1e-9);

    EXPECT_FALSE(finger(6.09));
    EXPECT_FALSE(finger(7.9));
    const ArtPoint key{307.81, 138.82};
    // Pressing moves the finger 1.6 units towards the lower left, 32 degrees below the horizontal,
    // and a further 0.96 down: from (307.81, 138.82) to about (306.45, 140.63).
    const ArtPoint pressed{key.x - 1.6 * 0.848048096156426, key.y + 1.6 * 0.5299192642332049 + 0.96};
    expectNear(finger(7.0)->at, pressed, 1e-9);
    expectNear(finger(7.2)->at, pressed, 1e-9);
    expectNear(finger(7.25)->at, key, 1e-9);
    EXPECT_EQ(finger(6.9)->at.x, pressed.x);
    EXPECT_NEAR(finger(6.2)->opacity, 0.5, 1e-12);
    EXPECT_NEAR(finger(7.8)->opacity, 0.5, 1e-12);
}

TEST(DuplexStageArtTest, FadesIndicatorAndHalo) {
    // Time 0 counts as fully shown, although at 0.1 the fade-in has only reached 0.4.
    EXPECT_EQ(fade(0), 1);
    EXPECT_NEAR(fade(0.1), 0.4, 1e-12);
    EXPECT_EQ(fade(5), 1);
    // The fade-out runs from 9.25 to 9.6, the end of the loop; at 9.4 it has done 0.15 of its 0.35
    // s.
    EXPECT_NEAR(fade(9.4), 1 - 0.15 / 0.35, 1e-12);
    EXPECT_NEAR(fade(9.6), 0, 1e-12);
    EXPECT_TRUE(indicatorOn(0));
    // The indicator is on while floor(10·t) is even: 0.15 gives 1 and is off, 0.25 gives 2 and is
    // on.
    EXPECT_FALSE(indicatorOn(0.15));
    EXPECT_TRUE(indicatorOn(0.25));
    EXPECT_FALSE(indicatorOn(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(indicatorOn(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(indicatorOn(1e300));
    // Ten times this is 9.3e18, above the largest 64-bit signed integer (about 9.22e18), so the
    // answer is off instead of an undefined conversion.
    EXPECT_FALSE(indicatorOn(9.3e17));
    EXPECT_TRUE(indicatorOn(9.2e17)); // floor(10·t) = 9.2e18 is even and fits
    // The halo takes over as the key light goes out: at 7.0 only lit() holds, at 7.05 only halo().
    EXPECT_TRUE(halo(7.05));
    EXPECT_TRUE(halo(7.5));
    EXPECT_FALSE(halo(9.2));
    EXPECT_FALSE(halo(7.0));
    EXPECT_NEAR(loopTime(10.0), 0.4, 1e-12);
    // Negative times are not wrapped into the loop but keep their value.
    EXPECT_NEAR(loopTime(-1.0), -1.0, 1e-12);
}

TEST(DuplexStageArtTest, CarriedSheetsAreDrawnFarFirstStably) {
    std::array<Pose, sheetCount> poses;
    const double depths[] = {5, 9, 5, 1, 9};
    for (std::size_t i = 0; i < poses.size(); ++i) {
        // A sheet centre at the camera plus `depth` along the viewing direction.
        poses[i].head = ArtCamera::eye + depths[i] * ArtCamera::forward;
        poses[i].v = Vec3{0, 0, 0};
    }
    // Sheets 1 and 4 tie at depth 9 and sheets 0 and 2 at 5; ties keep the order they came in, so
    // equally distant sheets do not swap between frames.
    EXPECT_EQ(farFirst({0, 1, 2, 3, 4}, poses), (std::vector<int>{1, 4, 0, 2, 3}));
    const Order rest = order(0);
    EXPECT_EQ(rest.cover, (std::vector<int>{4, 3, 2, 1, 0}));
    EXPECT_TRUE(rest.free.empty());
    const Order carried = order(3.0);
    EXPECT_EQ(carried.free.size(), 5U);
    const Order done = order(6);
    // The tray list runs opposite to the cover list, because the pile is turned over on the way.
    EXPECT_EQ(done.tray, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(DuplexStageArtTest, KeyOutlinesVerbatim) {
    EXPECT_EQ(ring().size(), 28U);
    EXPECT_EQ(cap().size(), 28U);
    EXPECT_EQ(led().size(), 16U);
    // The middle of this box is (307.81, 138.825), the spot the finger test uses as its key, so
    // moving the outline means moving the finger too.
    const Box box = ringBox();
    EXPECT_EQ(box.minX, 303.52);
    EXPECT_EQ(box.maxX, 312.10);
    EXPECT_EQ(box.minY, 136.42);
    EXPECT_EQ(box.maxY, 141.23);
    EXPECT_EQ(trayClip().size(), 8U);
    EXPECT_EQ(coverClip().size(), 4U);
}

} // namespace
} // namespace vantrel
