/*
 * Answers where everything in the turn guide stands at a moment t. `poseAt` places each sheet in
 * model space, `grip`, `hand` and `order` build on that pose, and `p` and `local` project it to
 * the screen. The finger, the light, the halo and the fade work from t with their own thresholds,
 * so a change of timing has to be carried through several functions. No state passes between
 * calls; the statics hold fixed values computed on first use.
 */
#include "DuplexStageArt.h"

#include "ArtText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel::DuplexStageArt {

namespace {

// Each surface has two perpendicular unit vectors, one along it and one away from it. `onCover`
// and `onTray` repeat some of these values, negated or multiplied by 154, as plain numbers, so
// they must change together.
constexpr Vec3 coverStart{185, 18.883577, 184.36602};
constexpr Vec3 coverUp{0, -0.736477, 0.676462};
constexpr Vec3 coverAway{0, 0.676462, 0.736477};
constexpr Vec3 trayStart{185, 55.665751, 22.549133};
constexpr Vec3 trayOut{0, -0.999391, -0.034899};
constexpr Vec3 trayUp{0, -0.034899, 0.999391};

double clamp01(double x) {
    return std::clamp(x, 0.0, 1.0);
}
// The slope is 0 at both 0 and 1, so movements start and stop gently. Outside that range the curve
// turns back, hence the clamping in the callers.
double smooth(double x) {
    return (3 - 2 * x) * x * x;
}

Vec3 centre(const Pose& pose) {
    return pose.head + 77 * pose.v;
}

} // namespace

ArtPoint p(Vec3 q) {
    return duplexProjection.see(q);
}
double depth(Vec3 q) {
    return ArtCamera::depth(q);
}

// The head edge is the upper one: it lies 154, a sheet's length, above the start, and the
// direction runs back down the cover. Sheets are stacked 1.3 apart, so index 4 is the top one.
Pose onCover(int i, double s) {
    return {coverStart + (s + 154) * coverUp + (1.3 * i + 0.6) * coverAway, Vec3{0, 0.736477, -0.676462},
            Where::cover};
}

// The added vector is 154 times `trayOut`, so at s = 0 the head edge is at the front and the tail
// edge lies over `trayStart`. A negative s leaves the sheet farther out: -64 means 64 units
// towards the front.
Pose onTray(int i, double s) {
    return {trayStart - s * trayOut + (1.3 * i + 0.6) * trayUp + Vec3{0, -153.906214, -5.374446},
            Vec3{0, 0.999391, 0.034899}, Where::tray};
}

// Sheets rest until 1.8 s, slide 104 up the cover until 2.6 s, fly until 4.5 s and slide the last
// 64 into the tray until 5.3 s. The flight starts and ends at the poses of the neighbouring
// slides; changing 104 or -64 in one place only would make the sheets jump.
Pose poseAt(int i, double t) {
    if (t < 1.8) {
        return onCover(i, 0);
    }
    if (t < 2.6) {
        return onCover(i, 104 * smooth(clamp01((t - 1.8) / 0.8)));
    }
    if (t >= 4.5) {
        const double s = t < 5.3 ? -64 * (1 - smooth(clamp01((t - 4.5) / (5.3 - 4.5)))) : 0.0;
        return onTray(i, s);
    }
    const Pose a = onCover(i, 104);
    const Pose b = onTray(i, -64);
    const Vec3 ca = centre(a);
    const Vec3 cb = centre(b);
    // Control point of a quadratic curve between the two centres, moved 120 to the front and 70
    // up. The path gets half of that shift at its middle: 60 and 35 at d = 0.5.
    const Vec3 c = 0.5 * (ca + cb) + Vec3{0, -120, 70};
    const double u = (t - 2.6) / 1.9;
    const double d = smooth(clamp01(u));
    const double e = 1 - d;
    const Vec3 middle = (e * e) * ca + (2 * d * e) * c + (d * d) * cb;
    const double alphaA = std::atan2(a.v.z, a.v.y);
    const double alphaB = std::atan2(b.v.z, b.v.y);
    double turn = alphaB - alphaA;
    // Brings the turn into the half-open range above -π up to π, so the sheet takes the shorter
    // way round. With the present poses it goes from about -42.6° to 2°, a turn of about 44.6°.
    while (turn > M_PI) {
        turn -= 2 * M_PI;
    }
    while (turn <= -M_PI) {
        turn += 2 * M_PI;
    }
    // Turning begins at 8% of the flight and is complete at 92%, so the sheet already has the
    // tray's slope when it arrives.
    const double alpha = alphaA + smooth(clamp01((u - 0.08) / 0.84)) * turn;
    const Vec3 v{0, std::cos(alpha), std::sin(alpha)};
    // The curve carries the sheet's centre, so the head edge is found by going back half a length.
    return {middle - 77 * v, v, Where::free};
}

ArtPoint local(const Pose& pose, double x, double y) {
    return p(pose.head + (x - 105) * xAxis + y * pose.v);
}

std::array<ArtPoint, 4> corners(const Pose& pose) {
    return {local(pose, 0, 0), local(pose, 210, 0), local(pose, 210, 154), local(pose, 0, 154)};
}

// The corners must come in order round the sheet. As y points down, a positive sum means they run
// clockwise on the screen.
double area(const std::array<ArtPoint, 4>& q) {
    double sum = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const ArtPoint a = q[i];
        const ArtPoint b = q[(i + 1) % 4];
        sum += a.x * b.y - b.x * a.y;
    }
    return sum;
}

int sign(double x) {
    return x > 0 ? 1 : x < 0 ? -1 : 0;
}

int printedSign() {
    static const int value = sign(area(corners(onCover(0, 0))));
    return value;
}

bool printedInView(const Pose& pose) {
    const int s = sign(area(corners(pose)));
    return s != 0 && s == printedSign();
}

// The angle comes from projecting a second point 10 units farther across. Perspective makes it
// depend on where the sheet is, so it can't be a constant of the camera.
Grip grip(const Pose& pose) {
    const Vec3 q = pose.head + Vec3{105, 0, 0};
    const ArtPoint a = p(q);
    const ArtPoint b = p(q + Vec3{10, 0, 0});
    return {a, std::atan2(b.y - a.y, b.x - a.x) * 180 / M_PI, depth(q)};
}

double holdAng() {
    static const double value = grip(onCover(4, 0)).angle;
    return value;
}

std::vector<int> farFirst(const std::vector<int>& indexes, const std::array<Pose, sheetCount>& poses) {
    std::vector<int> out = indexes;
    std::stable_sort(out.begin(), out.end(), [&](int a, int b) {
        return depth(centre(poses[static_cast<std::size_t>(a)])) >
               depth(centre(poses[static_cast<std::size_t>(b)]));
    });
    return out;
}

// All sheets share the same t, so one group is filled at a time: at t = 0 the cover holds 4, 3, 2,
// 1, 0, and at t = 6 the tray holds 0, 1, 2, 3, 4.
Order order(double t) {
    std::array<Pose, sheetCount> poses;
    Order o;
    std::vector<int> free;
    for (int i = 0; i < sheetCount; ++i) {
        poses[static_cast<std::size_t>(i)] = poseAt(i, t);
        switch (poses[static_cast<std::size_t>(i)].w) {
        case Where::tray:
            o.tray.push_back(i);
            break;
        case Where::cover:
            o.cover.insert(o.cover.begin(), i); // the top sheet first: farthest from the viewer
            break;
        case Where::free:
            free.push_back(i);
            break;
        }
    }
    o.free = farFirst(free, poses);
    return o;
}

bool indicatorOn(double t) {
    if (!std::isfinite(t)) {
        return false;
    }
    // Even tenths are on: 0.25 s gives 2 and is on, 0.35 s gives 3 and is off. The range test must
    // precede the cast, which is undefined for a value that does not fit.
    const double f = std::floor(10 * t);
    // 2^63 is exactly representable; anything from there on (or below -2^63) does not fit.
    if (f >= 9223372036854775808.0 || f < -9223372036854775808.0) {
        return false;
    }
    return static_cast<std::int64_t>(f) % 2 == 0;
}

bool lit(double t) {
    return t < 7.05 && indicatorOn(t);
}

std::optional<Placed> hand(double t) {
    // Written as a negation so that a NaN time also gives no hand.
    if (!(t >= 0.6 && t <= 6.0)) {
        return std::nullopt;
    }
    const Grip g = grip(poseAt(4, t));
    const double a = holdAng() * M_PI / 180;
    ArtPoint at = g.at;
    double opacity = 1;
    if (t < 1.5) {
        // The hand comes in from 170 units away along the hold angle, fast and then slowing: at
        // 1.05 s x is 0.5, e is 0.875 and 21.25 units remain.
        const double x = clamp01((t - 0.6) / 0.9);
        const double e = 1 - std::pow(1 - x, 3);
        at = {g.at.x + 170 * (1 - e) * std::cos(a), g.at.y + 170 * (1 - e) * std::sin(a)};
        opacity = clamp01(4 * (t - 0.6));
    } else if (t >= 5.3) {
        // The hand leaves the way it came once the sheets lie still at 5.3 s; it stays opaque
        // until 5.75 s and is gone at 6.0 s.
        const double m = 160 * smooth(clamp01((t - 5.3) / (6.0 - 5.3)));
        at = {g.at.x + m * std::cos(a), g.at.y + m * std::sin(a)};
        opacity = 1 - clamp01(4 * (t - 6.0 + 0.25));
    }
    // The first number equals the scale of `duplexProjection`; divided by the depth it gives
    // screen units per model unit, so the hand shrinks with the sheet it holds.
    return Placed{at, opacity, holdAng(), 816.147823 / g.depth / 1.38};
}

std::optional<Placed> finger(double t) {
    if (!(t >= 6.1 && t < 7.9)) {
        return std::nullopt;
    }
    const double back = smooth(clamp01(2 * (t - 7.05 - 0.25)));
    const double press = (t >= 7.05 - 0.15 && t < 7.05 + 0.2) ? 1.6 : 0.0;
    const double e2 = 1 - std::pow(1 - clamp01((t - 6.1) / 0.7), 3);
    // m is the share of the 150-unit path still open: it falls from 1 to 0 by 6.8 s, then `back`
    // raises it to 1 between 7.3 s and 7.8 s.
    const double m = (1 - e2) + back;
    const double along = 150 * m - press;
    // The two long factors are the cosine and sine of the -32° returned below, so the finger moves
    // along its own axis. It rests about the middle of the ring's box.
    const ArtPoint at{307.81 + along * 0.848048096156426, 138.82 + along * -0.5299192642332049 + 0.6 * press};
    const double opacity = clamp01((t - 6.1) / 0.2) * (1 - clamp01((t - 7.7) / 0.2));
    const Box box = ringBox();
    return Placed{at, opacity, -32, (box.maxX - box.minX) / 13.2 / 1.38};
}

double fade(double t) {
    const double out = clamp01((t - 9.25) / 0.35);
    // Below 0.001 s the added 1 gives full strength, so a picture drawn at t = 0 is not blank.
    const double in = clamp01(4 * t + (t < 0.001 ? 1 : 0));
    return (1 - out) * in;
}

bool halo(double t) {
    return t >= 7.05 && t < 9.2;
}

double loopTime(double elapsed) {
    return std::fmod(elapsed, loopSeconds);
}

const std::vector<ArtPoint>& ring() {
    static const std::vector<ArtPoint> points = ArtText::points(
        "311.78,139.45 312.05,138.92 312.10,138.38 311.94,137.86 311.57,137.39 311.01,137.00 310.30,136.70 "
        "309.46,136.50 308.54,136.42 307.58,136.46 306.64,136.61 305.75,136.88 304.96,137.24 304.32,137.69 "
        "303.85,138.19 303.58,138.72 303.52,139.26 303.67,139.77 304.03,140.24 304.59,140.64 305.30,140.95 "
        "306.14,141.15 307.07,141.23 308.04,141.20 308.99,141.04 309.88,140.77 310.67,140.40 311.32,139.95");
    return points;
}

const std::vector<ArtPoint>& cap() {
    static const std::vector<ArtPoint> points = ArtText::points(
        "310.33,139.22 310.51,138.88 310.54,138.54 310.44,138.21 310.20,137.91 309.85,137.66 309.39,137.47 "
        "308.86,137.34 308.27,137.29 307.66,137.31 307.06,137.41 306.49,137.58 306.00,137.81 305.59,138.10 "
        "305.29,138.41 305.11,138.75 305.08,139.10 305.18,139.42 305.41,139.72 305.76,139.98 306.21,140.17 "
        "306.75,140.30 307.34,140.35 307.95,140.33 308.56,140.23 309.13,140.06 309.63,139.82 310.04,139.54");
    return points;
}

const std::vector<ArtPoint>& led() {
    static const std::vector<ArtPoint> points = ArtText::points(
        "303.36,147.54 303.48,147.19 303.36,146.86 303.03,146.60 302.52,146.44 301.91,146.41 301.31,146.52 "
        "300.79,146.75 300.45,147.06 300.32,147.41 300.43,147.75 300.77,148.01 301.28,148.17 301.88,148.20 "
        "302.49,148.09 303.01,147.86");
    return points;
}

Box ringBox() {
    const ArtText::Bounds b = ArtText::bounds({ring()});
    return {b.minX, b.maxX, b.minY, b.maxY};
}

// The outer corners lie beyond the 460 × 330 space, so only the stepped upper edge cuts anything
// visible.
const std::vector<ArtPoint>& trayClip() {
    static const std::vector<ArtPoint> points =
        ArtText::points("-60.00,175.07 123.14,218.59 122.63,202.15 259.16,233.00 258.73,250.81 520.00,312.89 "
                        "520.00,390.00 -60.00,390.00");
    return points;
}

const std::vector<ArtPoint>& coverClip() {
    static const std::vector<ArtPoint> points =
        ArtText::points("-60.00,94.40 520.00,193.64 520.00,-60.00 -60.00,-60.00");
    return points;
}

} // namespace vantrel::DuplexStageArt
