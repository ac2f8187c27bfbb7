// The printer pictures' fixed art as Qt paths, built once per process (on first use, safely from any
// thread), and the small helpers both pictures paint with.
#pragma once

#include "Art/ArtData.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QTransform>
#include <functional>
#include <vector>

class QPainter;

namespace vantrel {

struct FillPath {
    QColor color;
    QPainterPath path; // closed subpaths, even-odd
};
struct LinePath {
    double width;
    bool dash;
    QPainterPath path; // open subpaths
};
struct ArtPaths {
    std::vector<FillPath> bodyFills;
    std::vector<LinePath> bodyLines;
    std::vector<FillPath> coverFills;
    std::vector<LinePath> coverLines;
};

const ArtPaths& heroPaths();
const ArtPaths& duplexPaths();

// One path through the points, closed when asked.
QPainterPath pathOf(const std::vector<ArtPoint>& points, bool closed);
// The art's outline colour.
const QColor& artInk();

// A closed path for clipping (non-zero rule).
QPainterPath clipPathOf(const std::vector<ArtPoint>& points);
// A transparent image of `size` (device-independent) at `dpr`, to cache a layer in.
QImage layerImage(QSize size, double dpr);
// Draws a cached layer image at the painter's `base` transform (the device's own coordinates).
void drawLayerImage(QPainter& painter, const QTransform& base, const QImage& image, double opacity = 1);

// The printer's body (fills, then lines) and its cover (fills at 42 % opacity, then lines).
void drawArtBody(QPainter& painter, const ArtPaths& paths);
void drawArtCover(QPainter& painter, const ArtPaths& paths);

void fillLayers(QPainter& painter, const std::vector<FillPath>& fills, double opacity);
// Strokes in the outline colour with round caps and joins (and the dash 3 on, 2.4 off when set).
void strokeLayers(QPainter& painter, const std::vector<LinePath>& lines);

// The wall clock in seconds: what the pictures' frames read unless a test injects its own.
using SecondsClock = std::function<double()>;
double wallSeconds();

} // namespace vantrel
