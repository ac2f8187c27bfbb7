/*
 * Checks the geometry and the timed effects of the hero picture. Sheets are placed in the
 * printer's space, projected through the camera by see() and compared with picture coordinates,
 * while the clip outlines decide which corners may show. Feed, delivery and jam are tested as
 * placements; lamp, glow, badge and link marks are tested as levels for a given mode and time. The
 * functions keep no state between calls as used here, so a test can ask for any moment directly.
 */
#include "Art/HeroStage.h"
#include "ExpectNear.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using namespace HeroStage;

using test::expectNear;

// Even-odd point-in-polygon.
bool inside(const std::vector<ArtPoint>& poly, ArtPoint p) {
    bool in = false;
    // j trails i by one and starts at the last point, so the closing edge is tested too. For an
    // empty polygon size() - 1 wraps round, but the loop never runs and the result is false.
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const ArtPoint a = poly[i];
        const ArtPoint b = poly[j];
        // The first half holds only when the edge's ends lie on different sides of p.y, so the
        // division cannot be by zero. Counting just one end as above also keeps a corner at
        // exactly p.y from being counted twice.
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) {
            in = !in;
        }
    }
    return in;
}

TEST(HeroStageTest, ProjectsThroughTheSharedCamera) {
    expectNear(see({185, 55.665751, 22.549133}), {133.471, 109.616}, 0.001);
    const Quad sheet = traySheet();
    expectNear(sheet[0], {96.62, 101.05});
    expectNear(sheet[1], {173.10, 118.35});
    expectNear(sheet[2], {140.32, 146.56});
    expectNear(sheet[3], {59.04, 125.43});
    EXPECT_TRUE(inside(HeroStage::trayClip(), sheet[0]));
    // Even at rest this corner lies outside the tray's clip outline, unlike corners 0 and 2.
    EXPECT_FALSE(inside(HeroStage::trayClip(), sheet[1]));
    EXPECT_TRUE(inside(HeroStage::trayClip(), sheet[2]));
    // The band is the first 14 units of the same sheet.
    expectNear(trayBand()[0], sheet[0], 1e-9);
    // Band and sheet share their first two corners, so a change to the sheet's edge must reach
    // both.
    expectNear(trayBand()[1], sheet[1], 1e-9);
}

TEST(HeroStageTest, FedSheetStartsOnTheStackAndEndsInside) {
    EXPECT_EQ(fedDistance(0), 0);
    EXPECT_NEAR(fedDistance(1), 170, 1e-12);
    EXPECT_NEAR(fedDistance(0.5), 85, 1e-12);
    // Progress below 0 is held at the start, so a sheet is never drawn ahead of the stack.
    EXPECT_EQ(fedDistance(-1), 0);
    // At feed 0 the fed sheet lies exactly on the stack, 1.4 higher.
    const Placement fed = inTray(1, fedDistance(0));
    const Placement top = inTray(0, 0);
    const Vec3 rise = fed.edge - top.edge;
    // The rise is 1.4 units at right angles to the tray, which slopes by 2 degrees: -0.034899 and
    // 0.999391 are its sine and cosine parts, giving about -0.049 in y and 1.399 in z.
    EXPECT_NEAR(rise.y, 1.4 * -0.034899, 1e-9);
    EXPECT_NEAR(rise.z, 1.4 * 0.999391, 1e-9);
    // At feed 1 the whole sheet is behind the front: no corner shows below the tray's clip line.
    const Quad in = sheetQuad(inTray(1, fedDistance(1)), 154);
    // Only the four corners are tested, not the edges between them.
    for (const ArtPoint& p : in) {
        EXPECT_FALSE(inside(HeroStage::trayClip(), p)) << p.x << "," << p.y;
    }
}

TEST(HeroStageTest, DeliveredSheetSlidesRestsAndFades) {
    const Delivery start = delivery(0);
    EXPECT_NEAR(start.c, -166, 1e-12);
    // Only the leading edge reaches the clip line: the far corners lie below it, hidden.
    EXPECT_FALSE(inside(HeroStage::coverClip(), start.sheet[2]));
    EXPECT_FALSE(inside(HeroStage::coverClip(), start.sheet[3]));
    const Delivery rest = delivery(1.2);
    EXPECT_EQ(rest.c, 0);
    EXPECT_EQ(rest.opacity, 1);
    for (const ArtPoint& p : rest.sheet) {
        EXPECT_TRUE(inside(HeroStage::coverClip(), p)) << p.x << "," << p.y;
    }
    // The fade is linear from 2.1 to 2.6: at 2.35 half of the 0.5 s has passed, so the opacity is
    // 0.5.
    EXPECT_NEAR(delivery(2.35).opacity, 0.5, 1e-12);
    EXPECT_NEAR(delivery(2.6).opacity, 0, 1e-12);
    EXPECT_EQ(delivery(2.1).opacity, 1);
}

TEST(HeroStageTest, JammedSheetIsTurnedNineDegrees) {
    const auto [sheet, band] = stuck();
    const Placement p = inTray(1, 77);
    // Half the sheet's width, 105, is turned by 9 degrees: 103.71 stays across the tray and 16.43
    // goes along it. The tray's slope then splits the 16.43 into -16.42 in y and -0.57 in z.
    expectNear(sheet[0],
               see(p.edge + Vec3{-105 * 0.9876883405951378, 105 * 0.15643446504023087 * -0.999391,
                                 105 * 0.15643446504023087 * -0.034899}),
               1e-9);
    expectNear(band[0], sheet[0], 1e-12);
}

TEST(HeroStageTest, BlinkAndBreath) {
    EXPECT_EQ(effects(HeroMode::receiving, 0.3).lampLevel, 1);
    EXPECT_EQ(effects(HeroMode::receiving, 0.4).lampLevel, 0.15);
    // Seven whole blinks of 0.7 s later the lamp is at the same phase as at 0.3, so it is lit
    // again.
    EXPECT_EQ(effects(HeroMode::receiving, 7 * 0.7 + 0.3).lampLevel, 1);
    // A breath starts at its low value, peaks after half the period and returns. At a quarter and
    // at three quarters it is midway: (0.55 + 1) / 2 = 0.775.
    EXPECT_NEAR(breath(0, 5.2, 0.55, 1), 0.55, 1e-12);
    EXPECT_NEAR(breath(2.6, 5.2, 0.55, 1), 1, 1e-12);
    EXPECT_NEAR(breath(1.3, 5.2, 0.55, 1), 0.775, 1e-12);
    EXPECT_NEAR(breath(3.9, 5.2, 0.55, 1), 0.775, 1e-12);
}

TEST(HeroStageTest, EffectsOfEachMode) {
    struct Row {
        HeroMode mode;
        double t;
        Effects want;
    };
    // The values follow the order in which the loop below checks the fields. Breathing levels are
    // computed with breath() itself, so these rows pin the period and range of each mode, while
    // the curve is pinned by the test above.
    const Row rows[] = {
        {HeroMode::ready, 2.6, {Tint::good, 1, 0.6, Tint::accent, 1, 1, Tint::accent, 1}},
        {HeroMode::receiving, 0.0, {Tint::accent, 1, 0.6, Tint::accent, 0.6, 1, Tint::accent, 1}},
        {HeroMode::printing,
         0.7,
         {Tint::accent, 0.15, 0.6, Tint::accent, breath(0.7, 2.8, 0.6, 1), 1, Tint::accent, 1}},
        {HeroMode::waiting,
         1.2,
         {Tint::accent, 1, 0.6, Tint::accent, breath(1.2, 4, 0.5, 0.9), 1, Tint::accent, 1}},
        {HeroMode::attention,
         0.6,
         {Tint::accent, 0.15, 0.15, Tint::accent, 1, 1, Tint::accent, breath(0.6, 1.8, 0.55, 1)}},
        {HeroMode::error,
         0.2,
         {Tint::accent, 1, 1, Tint::accent, 1, 1, Tint::accent, breath(0.2, 1.8, 0.55, 1)}},
        {HeroMode::offline, 0.2, {Tint::off, 1, 0, Tint::gray, 1, 0.45, Tint::gray, 1}},
    };
    for (const Row& row : rows) {
        const Effects e = effects(row.mode, row.t);
        // A failure then names its row by the number of the mode.
        SCOPED_TRACE(static_cast<int>(row.mode));
        EXPECT_EQ(e.lamp, row.want.lamp);
        EXPECT_NEAR(e.lampLevel, row.want.lampLevel, 1e-12);
        EXPECT_NEAR(e.lampHalo, row.want.lampHalo, 1e-12);
        EXPECT_EQ(e.glow, row.want.glow);
        EXPECT_NEAR(e.glowLevel, row.want.glowLevel, 1e-12);
        EXPECT_EQ(e.printerOpacity, row.want.printerOpacity);
        EXPECT_EQ(e.badge, row.want.badge);
        EXPECT_NEAR(e.badgeOpacity, row.want.badgeOpacity, 1e-12);
    }
}

TEST(HeroStageTest, LinkMarkLevels) {
    // The wave runs only when both flags are set; with either one off all four parts stay at full
    // level.
    EXPECT_EQ(wifiLevels(true, false, 0.1), (std::array<double, 4>{1, 1, 1, 1}));
    EXPECT_EQ(wifiLevels(false, true, 0.1), (std::array<double, 4>{1, 1, 1, 1}));
    const auto wave = wifiLevels(true, true, 0.25);
    EXPECT_NEAR(wave[0], 1, 1e-12);                       // the dot at its peak
    // This part starts at 0.18, so at 0.25 it is 0.07 into its 0.25 s rise from 0.2 to 1, which
    // gives 0.424.
    EXPECT_NEAR(wave[1], 0.2 + 0.8 * 0.07 / 0.25, 1e-12); // the first arc rising
    EXPECT_EQ(wave[2], 0.2);                              // not yet started
    EXPECT_NEAR(wifiLevels(true, true, 0.6)[0], 0.2, 1e-12);
    EXPECT_EQ(wifiLevels(true, true, 1.0)[0], 0.2);
    EXPECT_EQ(cloudArrowLevel(true, true, 0.4), 0.15);
    EXPECT_EQ(cloudArrowLevel(false, true, 0.4), 1);
    // With the first flag off the mark rests at 0.35, which differs from the 0.15 of a blink's
    // dark half.
    EXPECT_EQ(usbLevel(false, true, 0.2), 0.35);
    EXPECT_EQ(usbLevel(true, true, 0.7), 0.15);
    EXPECT_EQ(usbLevel(true, false, 0.7), 1);
}

TEST(HeroStageTest, BadgeGlyphs) {
    EXPECT_EQ(glyph(HeroMode::ready).strokes,
              (std::vector<std::vector<ArtPoint>>{{{3, 8.5}, {6.5, 12}, {13, 4.5}}}));
    EXPECT_EQ(glyph(HeroMode::receiving).strokes.size(), 2U);
    EXPECT_EQ(glyph(HeroMode::printing).strokes.size(), 3U);
    // The circle shares its middle, (8, 8), with the offline stroke checked below.
    EXPECT_EQ(glyph(HeroMode::waiting).circle, (std::array<double, 3>{8, 8, 5.6}));
    // Both modes draw the same strokes, so an edit to one shape has to keep the other equal.
    EXPECT_EQ(glyph(HeroMode::attention).strokes, glyph(HeroMode::error).strokes);
    EXPECT_EQ(glyph(HeroMode::offline).strokes[1], (std::vector<ArtPoint>{{11.4, 4.6}, {4.6, 11.4}}));
}

TEST(HeroStageTest, FitsCentred) {
    // The smaller ratio wins: 560/280 is 2 but 160/160 is 1, so the 280 x 160 picture keeps its
    // size and the spare 280 units are split into 140 on each side.
    const Fit wide = fit(560, 160);
    EXPECT_EQ(wide.scale, 1);
    EXPECT_EQ(wide.dx, 140);
    EXPECT_EQ(wide.dy, 0);
    const Fit tall = fit(280, 320);
    EXPECT_EQ(tall.scale, 1);
    EXPECT_EQ(tall.dy, 80);
}

} // namespace
} // namespace vantrel
