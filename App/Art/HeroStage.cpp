/*
 * Works out what the status picture shows from a mode, the link flags and the times passed in.
 * Paper starts as a `Placement` in model space and `spanQuad` projects its corners into a quad,
 * while `blink` and `breath` supply the changing levels that `effects` and the link functions hand
 * out. Nothing is remembered between calls except the two fixed clip outlines, so the caller keeps
 * the clocks.
 */
#include "HeroStage.h"

#include "ArtText.h"

#include <algorithm>
#include <cmath>

namespace vantrel::HeroStage {

namespace {

// The same anchors stand in DuplexStageArt.cpp; changing one set alone would make the two pictures
// show different printers.
constexpr Vec3 trayStart{185, 55.665751, 22.549133};
constexpr Vec3 trayOut{0, -0.999391, -0.034899};
constexpr Vec3 trayUp{0, -0.034899, 0.999391};
constexpr Vec3 coverStart{185, 18.883577, 184.36602};
constexpr Vec3 coverUp{0, -0.736477, 0.676462};
constexpr Vec3 coverAway{0, 0.676462, 0.736477};
constexpr double cos9 = 0.9876883405951378;
constexpr double sin9 = 0.15643446504023087;

double clamp01(double x) {
    return std::clamp(x, 0.0, 1.0);
}

} // namespace

Vec3 at(Vec3 p, std::initializer_list<std::pair<Vec3, double>> terms) {
    for (const auto& [direction, amount] : terms) {
        p = p + amount * direction;
    }
    return p;
}

ArtPoint see(Vec3 p) {
    return heroProjection.see(p);
}

// Feeding moves the leading edge against `trayOut`, into the printer, while the sheet itself
// extends outwards from that edge. Sheets lie 1.4 apart.
Placement inTray(int index, double fed) {
    return {at(trayStart, {{trayOut, -fed}, {trayUp, 1.4 * index + 0.6}}), trayOut};
}

Placement onTop(double c) {
    return {at(coverStart, {{coverUp, c + 154}, {coverAway, 0.6}}), Vec3{0, 0.736477, -0.676462}};
}

// Corners go round the shape, so the outline does not cross itself. Projecting the four corners is
// enough because perspective keeps straight edges straight.
Quad spanQuad(Vec3 origin, Vec3 across, double a0, double a1, Vec3 along, double b0, double b1) {
    return {see(at(origin, {{across, a0}, {along, b0}})), see(at(origin, {{across, a1}, {along, b0}})),
            see(at(origin, {{across, a1}, {along, b1}})), see(at(origin, {{across, a0}, {along, b1}}))};
}

Quad sheetQuad(const Placement& p, double length) {
    return spanQuad(p.edge, xAxis, -105, 105, p.along, 0, length);
}

Quad traySheet() {
    return sheetQuad(inTray(0, 0), 154);
}
Quad trayBand() {
    return sheetQuad(inTray(0, 0), 14);
}

std::pair<Quad, Quad> stuck() {
    // The jammed sheet is the second of the stack, fed in by half its length. Both axes turn by
    // the same 9° about the middle of the leading edge, so the sheet keeps its right angles.
    const Placement p = inTray(1, 77);
    const Vec3 q = cos9 * xAxis - sin9 * p.along;
    const Vec3 s = sin9 * xAxis + cos9 * p.along;
    return {spanQuad(p.edge, q, -105, 105, s, 0, 154), spanQuad(p.edge, q, -105, 105, s, 0, 14)};
}

double fedDistance(double feed) {
    const double g = clamp01(feed);
    // Eased at both ends: a feed of 0.5 gives 85.
    return (3 - 2 * g) * g * g * 170;
}

Delivery delivery(double out) {
    Delivery d;
    // The sheet slows as it comes out: c is -166 at the start, -20.75 at 0.6 s and 0 from 1.2 s.
    // At -166 the leading edge is 12 below `coverStart`, so the whole sheet begins below the
    // cover's start.
    d.c = out < 1.2 ? -166 * std::pow(1 - out / 1.2, 3) : 0.0;
    if (out >= 2.1) {
        // After lying still until 2.1 s the sheet fades out within half a second.
        const double k = clamp01(2 * (out - 2.1));
        d.opacity = 1 - k * k * (3 - 2 * k);
    }
    const Placement p = onTop(d.c);
    d.sheet = sheetQuad(p, 154);
    d.band = sheetQuad(p, 14);
    constexpr std::array<std::pair<double, double>, 5> lines{
        {{30, 150}, {42, 175}, {54, 120}, {72, 165}, {84, 140}}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto [a, w] = lines[i];
        // Lines start 24 from the sheet's left edge (24 - 105 = -81) and end at w; the first spans
        // -81 to 45 across and 30 to 35 along.
        d.printed[i] = spanQuad(p.edge, xAxis, -81, w - 105, p.along, a, a + 5);
    }
    return d;
}

const std::vector<ArtPoint>& trayClip() {
    static const std::vector<ArtPoint> clip = ArtText::points(
        "-20.00,84.92 75.61,107.64 75.24,95.99 172.01,117.85 171.70,130.47 300.00,160.96 300.00,180.00 "
        "-20.00,180.00");
    return clip;
}

const std::vector<ArtPoint>& coverClip() {
    static const std::vector<ArtPoint> clip =
        ArtText::points("-20.00,25.47 300.00,80.23 300.00,-20.00 -20.00,-20.00");
    return clip;
}

double blink(double t, double period, double on) {
    return std::fmod(t, period) < on ? 1.0 : 0.15;
}

double breath(double t, double period, double a, double b) {
    // u runs from 0 to 2 and is folded back at 1, so the level reaches b at half the period and is
    // at a again when the next begins.
    const double u = std::fmod(t, period) / (period / 2);
    const double v = u < 1 ? u : 2 - u;
    return a + (b - a) * (1 - std::cos(M_PI * v)) / 2;
}

Effects effects(HeroMode mode, double t) {
    switch (mode) {
    case HeroMode::ready:
        return {Tint::good, 1, 0.6, Tint::accent, breath(t, 5.2, 0.55, 1), 1, Tint::accent, 1};
    case HeroMode::receiving:
        return {
            Tint::accent, blink(t, 0.7, 0.35), 0.6, Tint::accent, breath(t, 2.8, 0.6, 1), 1, Tint::accent, 1};
    case HeroMode::printing:
        return {
            Tint::accent, blink(t, 1.2, 0.6), 0.6, Tint::accent, breath(t, 2.8, 0.6, 1), 1, Tint::accent, 1};
    case HeroMode::waiting:
        return {Tint::accent,
                breath(t, 2.4, 0.35, 1),
                0.6,
                Tint::accent,
                breath(t, 4, 0.5, 0.9),
                1,
                Tint::accent,
                1};
    case HeroMode::attention:
    case HeroMode::error: {
        // One level feeds both lamp and halo, so they blink in step.
        const double level = blink(t, 1, 0.5);
        return {Tint::accent, level, level, Tint::accent, 1, 1, Tint::accent, breath(t, 1.8, 0.55, 1)};
    }
    case HeroMode::offline:
        break;
    }
    return {Tint::off, 1, 0, Tint::gray, 1, 0.45, Tint::gray, 1};
}

std::array<double, 4> wifiLevels(bool wifi, bool flow, double t) {
    std::array<double, 4> levels{1, 1, 1, 1};
    if (!(wifi && flow)) {
        return levels;
    }
    // Each mark follows the one before by 0.18 s, rising for 0.25 s and falling for 0.35 s. The
    // last ends at 1.14 s, inside the 1.2 s cycle, so the wave restarts without a jump. At u =
    // 0.25 the dot is at 1 and the first arc at 0.424.
    const double u = std::fmod(t, 1.2);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const double x = u - 0.18 * static_cast<double>(i);
        if (x < 0) {
            levels[i] = 0.2;
        } else if (x < 0.25) {
            levels[i] = 0.2 + 0.8 * x / 0.25;
        } else if (x < 0.6) {
            levels[i] = 1 - 0.8 * (x - 0.25) / 0.35;
        } else {
            levels[i] = 0.2;
        }
    }
    return levels;
}

double cloudArrowLevel(bool wifi, bool flow, double t) {
    return wifi && flow ? blink(t, 0.6, 0.3) : 1.0;
}

double usbLevel(bool usb, bool flow, double t) {
    if (!usb) {
        return 0.35;
    }
    return flow ? blink(t, 1, 0.5) : 1.0;
}

Glyph glyph(HeroMode mode) {
    switch (mode) {
    case HeroMode::ready:
        return {{{{3, 8.5}, {6.5, 12}, {13, 4.5}}}, std::nullopt};
    case HeroMode::receiving:
        return {{{{8, 2.5}, {8, 12.5}}, {{3.8, 8.4}, {8, 12.6}, {12.2, 8.4}}}, std::nullopt};
    case HeroMode::printing:
        return {{{{3, 4.5}, {13, 4.5}}, {{3, 8}, {13, 8}}, {{3, 11.5}, {9.5, 11.5}}}, std::nullopt};
    case HeroMode::waiting:
        return {{{{8, 5}, {8, 8.3}, {10.4, 9.7}}}, std::array<double, 3>{8, 8, 5.6}};
    case HeroMode::attention:
    case HeroMode::error:
        // The second stroke is only 0.1 long; the pen's width makes it the dot of the exclamation
        // mark.
        return {{{{8, 3}, {8, 9.4}}, {{8, 12.8}, {8, 12.9}}}, std::nullopt};
    case HeroMode::offline:
        break;
    }
    return {{{{4.6, 4.6}, {11.4, 11.4}}, {{11.4, 4.6}, {4.6, 11.4}}}, std::nullopt};
}

Fit fit(double w, double h) {
    // The smaller ratio keeps the whole picture inside: 560 × 400 gives scale 2, dx 0 and dy 40.
    const double s = std::min(w / width, h / height);
    return {s, (w - width * s) / 2, (h - height * s) / 2};
}

} // namespace vantrel::HeroStage
