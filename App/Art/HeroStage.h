// The status picture's geometry and timing, without any drawing: where the paper lies (placed in
// model space and projected through the shared camera), the mode's lamp, glow and badge levels, the
// link marks' levels and the badge symbols. The widget (`PrinterHero`) paints what these answer.
//
// The drawing space is 280 × 160; every function is pure (time in seconds is an argument).
#pragma once

#include "ArtCamera.h"
#include "StatusLogic/StatusModel.h"
#include "Text/Palette.h"

#include <array>
#include <optional>
#include <vector>

namespace vantrel::HeroStage {

inline constexpr double width = 280;
inline constexpr double height = 160;
inline constexpr Vec3 xAxis{1, 0, 0};
// The lamp's centre in the drawing space.
inline constexpr ArtPoint lamp{202.27, 57.25};

using Quad = std::array<ArtPoint, 4>;

// A model point moved by each amount along its direction.
Vec3 at(Vec3 p, std::initializer_list<std::pair<Vec3, double>> terms);
ArtPoint see(Vec3 p);

struct Placement {
    Vec3 edge;  // the centre of the sheet's leading edge
    Vec3 along; // unit direction from the leading edge along the sheet
};
// Sheet `index` of the input stack, drawn `fed` units into the printer.
Placement inTray(int index, double fed);
// The delivered sheet `c` units along the output tray (0: at rest).
Placement onTop(double c);

// The projected sheet 210 wide whose leading edge passes through `p.edge`, `length` long.
Quad sheetQuad(const Placement& p, double length);
// The quad spanned by `across` from a0 to a1 and `along` from b0 to b1 at `origin`.
Quad spanQuad(Vec3 origin, Vec3 across, double a0, double a1, Vec3 along, double b0, double b1);

Quad traySheet();
Quad trayBand();
// The jammed sheet and its band, turned 9° in the plane of the stack.
std::pair<Quad, Quad> stuck();
// How far the sheet being drawn in has gone for a feed progress (eased, 0 to 170).
double fedDistance(double feed);

// The sheet coming out `out` seconds after it began: where it is, how opaque, its printed lines.
struct Delivery {
    double c = 0;
    double opacity = 1;
    Quad sheet;
    Quad band;
    std::array<Quad, 5> printed;
};
Delivery delivery(double out);

// The region in which the input-tray paper shows and the one in which the delivered sheet shows.
const std::vector<ArtPoint>& trayClip();
const std::vector<ArtPoint>& coverClip();

// 1 while fmod(t, period) < on, else 0.15.
double blink(double t, double period, double on);
// From a to b and back over one period, smoothly.
double breath(double t, double period, double a, double b);

// What the mode shows at time t. Colours name where they come from so the caller picks its own accent.
enum class Tint { good, accent, off, gray };
struct Effects {
    Tint lamp;
    double lampLevel;
    double lampHalo;
    Tint glow;
    double glowLevel;
    double printerOpacity;
    Tint badge;
    double badgeOpacity;
};
Effects effects(HeroMode mode, double t);

// The levels of the Wi-Fi mark's dot and three arcs (inside out).
std::array<double, 4> wifiLevels(bool wifi, bool flow, double t);
// The level of the cloud's arrow.
double cloudArrowLevel(bool wifi, bool flow, double t);
// The level of the USB mark, 0.35 when unlit.
double usbLevel(bool usb, bool flow, double t);

// The badge's symbol in its 16 × 16 box: polylines and, for the clock, one circle.
struct Glyph {
    std::vector<std::vector<ArtPoint>> strokes;
    std::optional<std::array<double, 3>> circle; // centre x, centre y, radius
};
Glyph glyph(HeroMode mode);

// The scale and offset that fit the drawing space centred into w × h.
struct Fit {
    double scale;
    double dx;
    double dy;
};
Fit fit(double w, double h);

} // namespace vantrel::HeroStage
