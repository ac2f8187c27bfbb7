// Writes the fixed line art of the two printer pictures: a simple box model of the printer (body,
// front opening, opened front tray, opened top cover, key and lamp) projected through the shared
// camera with each picture's own projection, as the art text of App/Art (polylines of "x,y" points
// joined by "|").
//
//   vantrel-artgen hero     > App/Art/HeroArtData.inc
//   vantrel-artgen duplex   > App/Art/DuplexArtData.inc
//
// The model lives in the same space as the paper of both pictures, so the sheets the pictures place
// there land on the drawn trays: the front face is y = 0, the opening spans x 56 to 314 above the tray
// floor, and the cover rises from the top at y = 26.75 along the cover's slope. The status picture's
// printer is wider and deeper, its top rises behind the key towards the back and its tray is shorter,
// so that its body spans x 49.33 to 238.56 and y 8 to 154 of the picture; the turn guide keeps the
// plain box.
#include "ArtCamera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using vantrel::ArtPoint;
using vantrel::Projection;
using vantrel::Vec3;
using Face = std::vector<Vec3>;

constexpr Vec3 coverUp{0, -0.736477, 0.676462};
constexpr Vec3 coverAway{0, 0.676462, 0.736477};
constexpr Vec3 trayOut{0, -0.999391, -0.034899};
constexpr Vec3 trayUp{0, -0.034899, 0.999391};

// The body: its sides, its depth, the height of its top at the front and, behind `ridge`, rising to
// `topBack` at the back; the opened tray's length and thickness.
struct Body {
    double left, right, back, ridge, topBack, trayLength, trayThickness;
};
constexpr double top = 177.14;
constexpr Body heroBody{-15.03, 358.97, 267.35, 130, 205.4, 102.75, 8.375};
constexpr Body duplexBody{14, 356, 232, 232, top, 150, 5};
// The front opening and the tray floor at the front face.
constexpr double openLeft = 56, openRight = 314, floorZ = 20.6, openTop = 50.76;
// The cover: its foot on the top, its length up the slope, its width and thickness.
constexpr Vec3 coverFoot{0, 26.75, 177.14};
constexpr double coverLength = 158, coverLeft = 48, coverRight = 322, coverThickness = 4;
// The key and the lamp on the top, near the right-hand front corner.
constexpr Vec3 keyCentre{341.14, 113.77, top};
constexpr Vec3 lampCentre{350.88, 67.78, top};

Vec3 v(double x, double y, double z) {
    return {x, y, z};
}

// A point of the tray's top surface `out` units out from the front face at x.
Vec3 tray(double x, double out) {
    return v(x, 0, floorZ) + out * trayOut;
}
// A point of the cover's face towards the camera, `up` units up from its foot at x.
Vec3 cover(double x, double up, double off = 0) {
    return v(x, coverFoot.y, coverFoot.z) + up * coverUp + (-coverThickness - off) * coverAway;
}

Face circle(Vec3 c, double r, int n) {
    Face f;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        f.push_back(c + v(r * std::cos(a), r * std::sin(a), 0));
    }
    return f;
}

std::vector<ArtPoint> hull(std::vector<ArtPoint> p) {
    std::sort(p.begin(), p.end(),
              [](ArtPoint a, ArtPoint b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    auto cross = [](ArtPoint o, ArtPoint a, ArtPoint b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    std::vector<ArtPoint> h(2 * p.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) {
            --k;
        }
        h[k++] = p[i];
    }
    for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) {
            --k;
        }
        h[k++] = p[i - 1];
    }
    h.resize(k - 1);
    return h;
}

struct Layer {
    std::string head; // colour or width
    std::vector<std::vector<ArtPoint>> lines;
};

class Art {
public:
    explicit Art(Projection projection) : proj_(projection) {}

    std::vector<ArtPoint> see(const Face& f) const {
        std::vector<ArtPoint> out;
        for (const Vec3& q : f) {
            out.push_back(proj_.see(q));
        }
        return out;
    }
    std::vector<ArtPoint> closed(const Face& f) const {
        std::vector<ArtPoint> out = see(f);
        out.push_back(out.front());
        return out;
    }

private:
    Projection proj_;
};

std::string text(const std::vector<std::vector<ArtPoint>>& lines) {
    std::string out;
    char buffer[64];
    for (const auto& line : lines) {
        if (!out.empty()) {
            out += '|';
        }
        bool first = true;
        for (const ArtPoint& p : line) {
            std::snprintf(buffer, sizeof buffer, "%s%.2f,%.2f", first ? "" : " ", p.x + 0.0, p.y + 0.0);
            out += buffer;
            first = false;
        }
    }
    return out;
}

// A face with a rectangular hole, as one polyline (outer ring, then the hole the other way round).
Face framed(const Face& outer, const Face& inner) {
    Face f = outer;
    f.push_back(outer.front());
    for (auto it = inner.rbegin(); it != inner.rend(); ++it) {
        f.push_back(*it);
    }
    f.push_back(inner.back());
    f.push_back(outer.front());
    return f;
}

struct Picture {
    std::vector<Layer> bodyFills, bodyLines, coverFills, coverLines;
};

Picture build(Projection projection, bool hero) {
    const Art art(projection);
    Picture pic;
    const Body& body = hero ? heroBody : duplexBody;
    const double left = body.left, right = body.right, back = body.back, ridge = body.ridge;
    const double topBack = body.topBack, trayLength = body.trayLength, trayThickness = body.trayThickness;

    const Face frontFace{v(left, 0, 0), v(right, 0, 0), v(right, 0, top), v(left, 0, top)};
    const Face opening{v(openLeft, 0, floorZ), v(openRight, 0, floorZ), v(openRight, 0, openTop),
                       v(openLeft, 0, openTop)};
    // The top: flat from the front to the ridge, then rising to the back (the plain box has its
    // ridge at the back).
    const bool rises = ridge < back;
    const Face topFace =
        rises ? Face{v(left, 0, top),         v(right, 0, top),       v(right, ridge, top),
                     v(right, back, topBack), v(left, back, topBack), v(left, ridge, top)}
              : Face{v(left, 0, top), v(right, 0, top), v(right, back, top), v(left, back, top)};
    const Face sideFace =
        rises ? Face{v(right, 0, 0), v(right, back, 0), v(right, back, topBack), v(right, ridge, top),
                     v(right, 0, top)}
              : Face{v(right, 0, 0), v(right, back, 0), v(right, back, top), v(right, 0, top)};
    const Face trayTop{tray(openLeft, 0), tray(openRight, 0), tray(openRight, trayLength),
                       tray(openLeft, trayLength)};
    const Vec3 down = -trayThickness * trayUp;
    const Face trayLip{tray(openLeft, trayLength), tray(openRight, trayLength),
                       tray(openRight, trayLength) + down, tray(openLeft, trayLength) + down};
    const Face trayEdge{tray(openRight, 0), tray(openRight, trayLength), tray(openRight, trayLength) + down,
                        tray(openRight, 0) + down};
    const Face plinthFront{v(left + 6, 0, 0), v(right - 6, 0, 0), v(right - 6, 0, 7), v(left + 6, 0, 7)};
    const Face plinthSide{v(right, 6, 0), v(right, back - 6, 0), v(right, back - 6, 7), v(right, 6, 7)};
    const Face floor{v(openLeft, 0, floorZ), v(openRight, 0, floorZ), v(openRight, 34, floorZ),
                     v(openLeft, 34, floorZ)};
    const Face cavity{v(openLeft, 0, openTop), v(openRight, 0, openTop), v(openRight, 34, floorZ),
                      v(openLeft, 34, floorZ)};
    const Face shade{v(openRight, 0, floorZ), v(openRight, 0, floorZ + 3), v(openRight - 4, 0, floorZ)};

    // The silhouette of the body; the tray has an outline of its own.
    std::vector<ArtPoint> all;
    for (const Face* f : {&frontFace, &topFace, &sideFace}) {
        for (const ArtPoint& q : art.see(*f)) {
            all.push_back(q);
        }
    }
    const std::vector<ArtPoint> outline = hull(all);

    pic.bodyFills.push_back({"#EFEFF2", {outline}});
    pic.bodyFills.push_back({"#FFFFFF", {art.see(frontFace), art.see(opening), art.see(topFace)}});
    pic.bodyFills.push_back({"#F3F3F5", {art.see(sideFace), art.see(trayLip)}});
    pic.bodyFills.push_back(
        {"#E4E4E9", {art.see(trayTop), art.see(trayEdge), art.see(plinthFront), art.see(plinthSide)}});
    pic.bodyFills.push_back({"#D9D9DF", {art.see(opening)}});
    pic.bodyFills.push_back({"#CBCBD2", {art.see(cavity)}});
    pic.bodyFills.push_back({"#BCBCC5", {art.see(shade)}});

    std::vector<ArtPoint> contour = outline;
    contour.push_back(outline.front());
    std::vector<ArtPoint> trayPoints = art.see(trayTop);
    for (const Face* f : {&trayLip, &trayEdge}) {
        for (const ArtPoint& q : art.see(*f)) {
            trayPoints.push_back(q);
        }
    }
    std::vector<ArtPoint> trayRim = hull(trayPoints);
    trayRim.push_back(trayRim.front());
    pic.bodyLines.push_back({hero ? "1.25" : "1.75", {contour, trayRim}});
    pic.bodyLines.push_back(
        {hero ? "0.65" : "0.9",
         {rises ? art.see({v(left, 0, top), v(right, 0, top), v(right, ridge, top), v(right, back, topBack)})
                : art.see({v(left, 0, top), v(right, 0, top), v(right, back, top)}),
          art.see({v(right, 0, 0), v(right, 0, top)}), art.closed(opening), art.closed(trayTop),
          art.see({tray(openRight, trayLength) + down, tray(openLeft, trayLength) + down})}});
    const double seam = 128;
    std::vector<std::vector<ArtPoint>> seams{
        art.see({v(left, 0, seam), v(right, 0, seam), v(right, back, seam)}),
        art.see({v(left + 6, 0, 7), v(right, 0, 7), v(right, back - 6, 7)})};
    if (rises)
        seams.push_back(art.see({v(left, ridge, top), v(right, ridge, top)}));
    pic.bodyLines.push_back({hero ? "0.85" : "1.15", seams});
    std::vector<std::vector<ArtPoint>> fine{art.closed(circle(lampCentre, 4.2, 24))};
    if (hero) {
        fine.push_back(art.closed(circle(keyCentre, 6.2, 28)));
        fine.push_back(art.closed(circle(keyCentre, 4.4, 24)));
    }
    fine.push_back(art.closed({v(96, 0, 146), v(170, 0, 146), v(170, 0, 160), v(96, 0, 160)}));
    pic.bodyLines.push_back({hero ? "0.5" : "0.66", fine});
    std::vector<std::vector<ArtPoint>> vents;
    for (int i = 0; i < 6; ++i) {
        const double y = 150 + 11 * i;
        vents.push_back(art.see({v(right, y, 80), v(right, y, 140)}));
    }
    pic.bodyLines.push_back({hero ? "0.38" : "0.48", vents});

    // The cover: the plate, its inner panel with two ribs, a small catch, and a frame round the panel.
    const Face plate{cover(coverLeft, 0), cover(coverRight, 0), cover(coverRight, coverLength),
                     cover(coverLeft, coverLength)};
    const Face back3{cover(coverLeft, 0, -coverThickness), cover(coverRight, 0, -coverThickness),
                     cover(coverRight, coverLength, -coverThickness),
                     cover(coverLeft, coverLength, -coverThickness)};
    std::vector<ArtPoint> coverAll = art.see(plate);
    for (const ArtPoint& q : art.see(back3)) {
        coverAll.push_back(q);
    }
    const double in = 14;
    const Face panel{cover(coverLeft + in, in), cover(coverRight - in, in),
                     cover(coverRight - in, coverLength - in), cover(coverLeft + in, coverLength - in)};
    const double mid = (coverLeft + coverRight) / 2;
    pic.coverFills.push_back({"#A9AEB8", {hull(coverAll)}});
    pic.coverFills.push_back(
        {"#C6CAD2",
         {art.see(panel),
          art.see({cover(mid - 60, in), cover(mid - 52, in), cover(mid - 52, coverLength - in),
                   cover(mid - 60, coverLength - in)}),
          art.see({cover(mid + 52, in), cover(mid + 60, in), cover(mid + 60, coverLength - in),
                   cover(mid + 52, coverLength - in)})}});
    const Face catchFace{cover(coverRight - 40, 70), cover(coverRight - 34, 70), cover(coverRight - 34, 76),
                         cover(coverRight - 40, 76)};
    pic.coverFills.push_back({"#B9BEC7", {art.see(catchFace)}});
    pic.coverFills.push_back({"#ABB0BA", {art.see(framed(plate, panel))}});
    std::vector<ArtPoint> rim = hull(coverAll);
    rim.push_back(rim.front());
    pic.coverLines.push_back({hero ? "1.25" : "1.75", {rim}});
    pic.coverLines.push_back(
        {hero ? "0.65" : "0.9",
         {art.closed(panel),
          art.see({cover(coverLeft, coverLength), cover(coverRight, coverLength), cover(coverRight, 0)})}});
    std::vector<ArtPoint> notch;
    for (int i = 0; i <= 10; ++i) {
        const double a = M_PI * i / 10;
        notch.push_back(art.see({cover(mid - 14 * std::cos(a), coverLength - 7 * std::sin(a))}).front());
    }
    pic.coverLines.push_back({hero ? "0.5" : "0.66", {notch}});
    return pic;
}

void write(const char* name, const std::vector<Layer>& layers, bool fills) {
    std::printf("inline constexpr %s %s[] = {\n", fills ? "ArtFill" : "ArtLine", name);
    for (const Layer& layer : layers) {
        if (fills) {
            std::printf("    {\"%s\",\n     \"%s\"},\n", layer.head.c_str(), text(layer.lines).c_str());
        } else {
            std::printf("    {%s, false,\n     \"%s\"},\n", layer.head.c_str(), text(layer.lines).c_str());
        }
    }
    std::printf("};\n");
}

} // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "";
    if (which != "hero" && which != "duplex") {
        std::fprintf(stderr, "usage: vantrel-artgen hero|duplex\n");
        return 2;
    }
    const bool hero = which == "hero";
    const Picture pic = build(hero ? vantrel::heroProjection : vantrel::duplexProjection, hero);
    std::printf("// The %s picture's fixed art, written by Tools/artgen (vantrel-artgen %s); do not edit.\n",
                hero ? "status" : "turn guide", which.c_str());
    std::printf("// clang-format off\n");
    write("bodyFills", pic.bodyFills, true);
    write("bodyLines", pic.bodyLines, false);
    write("coverFills", pic.coverFills, true);
    write("coverLines", pic.coverLines, false);
    std::printf("// clang-format on\n");
    return 0;
}
