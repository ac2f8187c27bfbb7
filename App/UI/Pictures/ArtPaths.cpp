/*
 * Converts the art's point lists into painter paths and draws them in layers, with fills beneath
 * outlines. Both sets of paths are kept in function statics and handed out by const reference, so
 * painting a frame converts nothing again. The drawing helpers save and restore the painter around
 * their changes and multiply their opacity into the one already set, so a caller can fade a whole
 * picture from outside.
 */
#include "Pictures/ArtPaths.h"

#include "Runtime/Clock.h"

#include <QPainter>

namespace vantrel {

namespace {

QPainterPath layerPath(const std::vector<ArtText::Polyline>& lines, bool closed) {
    QPainterPath path;
    // All lines of a layer share one path, so under the even-odd rule an outline inside another
    // cuts a hole in it.
    path.setFillRule(Qt::OddEvenFill);
    for (const auto& line : lines) {
        path.addPath(pathOf(line, closed));
    }
    return path;
}

ArtPaths pathsOf(const ArtLayers& layers) {
    ArtPaths out;
    for (const FillLayer& f : layers.bodyFills) {
        out.bodyFills.push_back({QColor::fromRgba(f.color), layerPath(f.lines, true)});
    }
    for (const LineLayer& l : layers.bodyLines) {
        out.bodyLines.push_back({l.width, l.dash, layerPath(l.lines, false)});
    }
    for (const FillLayer& f : layers.coverFills) {
        out.coverFills.push_back({QColor::fromRgba(f.color), layerPath(f.lines, true)});
    }
    for (const LineLayer& l : layers.coverLines) {
        out.coverLines.push_back({l.width, l.dash, layerPath(l.lines, false)});
    }
    return out;
}

} // namespace

const ArtPaths& heroPaths() {
    static const ArtPaths paths = pathsOf(HeroArt::layers());
    return paths;
}

const ArtPaths& duplexPaths() {
    static const ArtPaths paths = pathsOf(DuplexArt::layers());
    return paths;
}

QPainterPath pathOf(const std::vector<ArtPoint>& points, bool closed) {
    QPainterPath path;
    // `front()` needs at least one point, so no points give an empty path.
    if (points.empty()) {
        return path;
    }
    path.moveTo(points.front().x, points.front().y);
    for (std::size_t i = 1; i < points.size(); ++i) {
        path.lineTo(points[i].x, points[i].y);
    }
    if (closed) {
        path.closeSubpath();
    }
    return path;
}

const QColor& artInk() {
    static const QColor color(0x21, 0x1A, 0x26);
    return color;
}

QPainterPath clipPathOf(const std::vector<ArtPoint>& points) {
    QPainterPath path = pathOf(points, true);
    // With the non-zero rule, places where an outline overlaps itself in the same direction stay
    // inside the clip; even-odd would leave holes there.
    path.setFillRule(Qt::WindingFill);
    return path;
}

QImage layerImage(QSize size, double dpr) {
    // The buffer is in device pixels: 100 by 50 at 1.5 becomes 150 by 75. The ratio set next lets
    // painters go on using the 100 by 50 coordinates.
    QImage image((QSizeF(size) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // A new `QImage` of a given size has undefined pixels, so it must be cleared before a layer is
    // painted.
    image.fill(Qt::transparent);
    return image;
}

void drawLayerImage(QPainter& painter, const QTransform& base, const QImage& image, double opacity) {
    painter.save();
    // This replaces the painter's current transform rather than adding to it, so movement set
    // since `base` was taken doesn't shift the image.
    painter.setWorldTransform(base);
    painter.setOpacity(painter.opacity() * opacity);
    painter.drawImage(QPointF(0, 0), image);
    painter.restore();
}

void drawArtBody(QPainter& painter, const ArtPaths& paths) {
    fillLayers(painter, paths.bodyFills, 1);
    strokeLayers(painter, paths.bodyLines);
}

void drawArtCover(QPainter& painter, const ArtPaths& paths) {
    fillLayers(painter, paths.coverFills, 0.42);
    strokeLayers(painter, paths.coverLines);
}

void fillLayers(QPainter& painter, const std::vector<FillPath>& fills, double opacity) {
    painter.save();
    painter.setPen(Qt::NoPen);
    // Inside a painter at 0.5, the cover's 0.42 comes out as 0.21. It applies to each fill
    // separately, so overlapping fills show through one another.
    painter.setOpacity(painter.opacity() * opacity);
    for (const FillPath& f : fills) {
        painter.fillPath(f.path, f.color);
    }
    painter.restore();
}

void strokeLayers(QPainter& painter, const std::vector<LinePath>& lines) {
    painter.save();
    painter.setBrush(Qt::NoBrush);
    for (const LinePath& l : lines) {
        QPen pen(artInk(), l.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        pen.setMiterLimit(10);
        if (l.dash && l.width > 0) {
            // Qt counts dashes in pen widths, so dividing keeps their length fixed: at width 1.5
            // the pattern is 2 and 1.6, which draws 3 and 2.4. A zero width would divide by zero
            // and stays solid.
            pen.setDashPattern({3 / l.width, 2.4 / l.width});
        }
        painter.strokePath(l.path, pen);
    }
    painter.restore();
}

double wallSeconds() {
    // Dividing as a double keeps the milliseconds: 1500 becomes 1.5.
    return static_cast<double>(Clock::current()->wallMs()) / 1000.0;
}

} // namespace vantrel
