// The turn guide's geometry and timing, without any drawing: five sheets carried from the opened cover
// into the front tray (poses in model space, projected through the shared camera), the hand that holds
// the stack, the finger that presses the key, the key's light and the fades. The widget
// (`DuplexStage`) paints what these answer for one moment t, in seconds into the 9.6-second loop.
//
// The drawing space is 460 × 330; every function is pure.
#pragma once

#include "ArtCamera.h"

#include <array>
#include <optional>
#include <vector>

namespace vantrel::DuplexStageArt {

inline constexpr double width = 460;
inline constexpr double height = 330;
inline constexpr double loopSeconds = 9.6;
inline constexpr int sheetCount = 5;
inline constexpr Vec3 xAxis{1, 0, 0};
// The anchors of the two drawings (400 × 162): the hand's grip and the finger's tip.
inline constexpr ArtPoint handAnchor{93, 78};
inline constexpr ArtPoint pointAnchor{43, 52};
inline constexpr double imageWidth = 400;
inline constexpr double imageHeight = 162;

enum class Where { cover, free, tray };

struct Pose {
    Vec3 head; // the middle of the sheet's head edge
    Vec3 v;    // unit direction from the head edge towards the tail edge
    Where w = Where::cover;
};

ArtPoint p(Vec3 q);
double depth(Vec3 q);

Pose onCover(int i, double s);
Pose onTray(int i, double s);
Pose poseAt(int i, double t);

// A sheet's local point (x across 0..210, y along 0..154) on the screen.
ArtPoint local(const Pose& pose, double x, double y);
std::array<ArtPoint, 4> corners(const Pose& pose);
// Twice the signed area of four points (the shoelace sum).
double area(const std::array<ArtPoint, 4>& q);
int sign(double x);
// +1: the printed face of a sheet on the cover is the one in view when its corners run this way.
int printedSign();
// Whether the printed face of a sheet in this pose is the one in view (never when seen edge-on).
bool printedInView(const Pose& pose);

// The printed lines of a sheet as (local y, right end x); each 4.5 deep from x = 24.
inline constexpr std::array<std::pair<double, double>, 6> bars{
    {{26, 150}, {36, 172}, {46, 120}, {62, 165}, {72, 140}, {82, 96}}};

struct Grip {
    ArtPoint at;  // the screen point of the head edge's right-hand end
    double angle; // degrees: the screen angle of the sheet's width direction there
    double depth; // of the gripped world point
};
Grip grip(const Pose& pose);
// The angle of the grip of the top sheet at rest (about 7.785°).
double holdAng();

// The drawing order of the sheets at t: the tray and cover groups by index, the carried ones far first.
struct Order {
    std::vector<int> tray;
    std::vector<int> cover;
    std::vector<int> free;
};
Order order(double t);
// Sorts indexes by the depth of each pose's centre, farthest first; equal depths keep their order.
std::vector<int> farFirst(const std::vector<int>& indexes, const std::array<Pose, sheetCount>& poses);

// The key's light: on for 0.1 s, off for 0.1 s, off from 7.05 s.
bool lit(double t);
// Where a drawing goes at t: its anchor's screen point, its opacity, its turn in degrees and scale.
struct Placed {
    ArtPoint at;
    double opacity;
    double angle;
    double scale;
};
std::optional<Placed> hand(double t);
std::optional<Placed> finger(double t);
// The picture's strength at t: fades in over the first 0.25 s and out from 9.25 s.
double fade(double t);
// Whether the indicator dot of the card is on at t (off when floor(10·t) does not fit 64 bits).
bool indicatorOn(double t);
// Whether the continue button's halo shows at t (before the press).
bool halo(double t);
// The loop time of a running guide `elapsed` seconds after its card was made.
double loopTime(double elapsed);

// The key's outlines and their bounds, kept verbatim.
const std::vector<ArtPoint>& ring();
const std::vector<ArtPoint>& cap();
const std::vector<ArtPoint>& led();
struct Box {
    double minX, maxX, minY, maxY;
};
Box ringBox();
const std::vector<ArtPoint>& trayClip();
const std::vector<ArtPoint>& coverClip();

} // namespace vantrel::DuplexStageArt
