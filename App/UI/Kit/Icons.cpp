/*
 * Holds icon outlines as SVG path strings and paints them at a requested size and colour. A string
 * goes through SvgPath::parse and toPainterPath to become a QPainterPath, which a paint function
 * then scales and moves into place. The two widgets at the end only store their settings and call
 * these functions on each paint. The outlines share a 24 by 24 coordinate box, which the scaling
 * relies on.
 */
#include "Kit/Icons.h"

#include <QPainter>

namespace vantrel {

const char* const kCloudPath =
    "M 7,19 L 17.5,19 A 4.5,4.5 0 0 0 18.2,10.05 A 6.2,6.2 0 0 0 6.1,11.2 A 3.9,3.9 0 0 0 7,19 Z";
// Drawn in the cloud's own coordinates, so both need the same transform to line up.
const char* const kCloudPlusPath = "M 12.3,11.4 L 12.3,16.4 M 9.8,13.9 L 14.8,13.9";
const char* const kListPath = "M 4,6.5 L 20,6.5 M 4,12 L 20,12 M 4,17.5 L 20,17.5";
const char* const kTrayPath =
    "M 3,13 L 6,5 L 18,5 L 21,13 L 21,19 L 3,19 Z M 3,13 L 8,13 L 9.5,15.5 L 14.5,15.5 L 16,13 L 21,13";
const char* const kBellPath =
    "M 6,16.5 L 6,11 A 6,6 0 0 1 18,11 L 18,16.5 L 20,18.5 L 4,18.5 Z M 10,21 A 2,2 0 0 0 14,21";
const char* const kJobsPath = "M 5,3.5 L 19,3.5 L 19,20.5 L 5,20.5 Z M 8.5,8.5 L 15.5,8.5 M 8.5,12 L 15.5,12 "
                              "M 8.5,15.5 L 12.5,15.5";
const char* const kTriangleDownPath = "M 4,7 L 20,7 L 12,18 Z";
// Under the odd-even rule of paintFilledIcon, the small rectangle inside the body becomes a hole.
const char* const kPrinterFillPath =
    "M 7,2.5 L 17,2.5 L 17,7.5 L 7,7.5 Z "
    "M 4.5,8.5 L 19.5,8.5 A 2.5,2.5 0 0 1 22,11 L 22,17.5 L 18.5,17.5 L 18.5,14 L 5.5,14 L 5.5,17.5 L 2,17.5 "
    "L 2,11 A 2.5,2.5 0 0 1 4.5,8.5 Z M 17,10.2 L 19,10.2 L 19,11.8 L 17,11.8 Z "
    "M 7,15.2 L 17,15.2 L 17,21.5 L 7,21.5 Z";
// The last segment is only 0.1 long; the round pen caps turn it into the dot.
const char* const kWifiPath = "M 2.5,9.2 A 13.5,13.5 0 0 1 21.5,9.2 M 5.6,12.6 A 9,9 0 0 1 18.4,12.6 "
                              "M 8.7,16 A 4.7,4.7 0 0 1 15.3,16 M 12,19.6 L 12,19.7";
const char* const kCablePath =
    "M 8.5,2.5 L 8.5,6.5 M 15.5,2.5 L 15.5,6.5 M 5.5,6.5 L 18.5,6.5 L 18.5,11.5 A 6.5,6.5 0 0 1 5.5,11.5 Z "
    "M 12,18 L 12,22";
const char* const kPencilPath =
    "M 4,20 L 5,15.5 L 15.5,5 A 2.1,2.1 0 0 1 19,8.5 L 8.5,19 Z M 13.5,7 L 17,10.5";
const char* const kXmarkPath = "M 6,6 L 18,18 M 18,6 L 6,18";
const char* const kArrowClockwisePath = "M 19.5,12 A 7.5,7.5 0 1 1 16.8,6.2 M 15.9,2.6 L 16.8,6.2 L 13.2,6";
const char* const kTriangleUpPath = "M 4,17 L 20,17 L 12,6 Z";

// There is no case for arcs, so the A commands in the strings above have to arrive from the parser
// as one of these four kinds.
QPainterPath toPainterPath(const std::vector<SvgOp>& ops) {
    QPainterPath path;
    for (const auto& op : ops) {
        switch (op.kind) {
        case SvgOp::Kind::move:
            path.moveTo(op.to.x, op.to.y);
            break;
        case SvgOp::Kind::line:
            path.lineTo(op.to.x, op.to.y);
            break;
        case SvgOp::Kind::cubic:
            path.cubicTo(op.c1.x, op.c1.y, op.c2.x, op.c2.y, op.to.x, op.to.y);
            break;
        case SvgOp::Kind::close:
            path.closeSubpath();
            break;
        }
    }
    return path;
}

QPainterPath svgPainterPath(std::string_view d) {
    return toPainterPath(SvgPath::parse(d));
}

namespace {

QPen iconPen(const QColor& color, double width) {
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    return pen;
}

} // namespace

// Scales the outline evenly and centres it so that the stroke stays inside the frame. With
// fitBounds the path's own bounds fill the frame; otherwise the full 24 box does, which keeps an
// icon's built-in margins and its size relative to others.
void paintStrokedIcon(QPainter& painter, const QRectF& frame, std::string_view d, const QColor& color,
                      double lineWidth, bool fitBounds) {
    QPainterPath path = svgPainterPath(d);
    QRectF box = fitBounds ? path.boundingRect() : QRectF(0, 0, 24, 24);
    double w = frame.width(), h = frame.height();
    // The line width is taken off because half of it sticks out on each side. For a 24 frame and a
    // width of 2, the full box gets s = 22 / 24 and spans 1 to 23. The 0.01 floor avoids dividing
    // by zero for a path that is a straight horizontal or vertical line.
    double s = std::min((w - lineWidth) / std::max(0.01, box.width()),
                        (h - lineWidth) / std::max(0.01, box.height()));
    // Subtracting the scaled left edge moves bounds that don't start at 0: for 6 to 18 in the same
    // frame, s is 22 / 12 and tx is 1 - 11 = -10, which again gives 1 to 23.
    double tx = (w - box.width() * s) / 2 - box.left() * s;
    double ty = (h - box.height() * s) / 2 - box.top() * s;
    QTransform place(s, 0, 0, s, frame.left() + tx, frame.top() + ty);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(iconPen(color, lineWidth));
    painter.setBrush(Qt::NoBrush);
    // The path is mapped instead of scaling the painter, so the pen keeps lineWidth at any icon
    // size.
    painter.drawPath(place.map(path));
    painter.restore();
}

void paintFilledIcon(QPainter& painter, const QRectF& frame, std::string_view d, const QColor& color) {
    QPainterPath path = svgPainterPath(d);
    path.setFillRule(Qt::OddEvenFill);
    // The shorter side sets the scale and the box's middle (12, 12) lands on the frame's centre: a
    // 48 by 30 frame gives s = 1.25 and a left edge at 24 - 15 = 9.
    const double s = std::min(frame.width(), frame.height()) / 24;
    QTransform place(s, 0, 0, s, frame.center().x() - 12 * s, frame.center().y() - 12 * s);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(place.map(path));
    painter.restore();
}

// Here the origin is the top left corner and the stroke grows with the glyph, unlike in
// paintStrokedIcon: 1.9 at size 24, 3.8 at size 48.
void paintCloudGlyph(QPainter& painter, const QPointF& origin, double size, const QColor& color, bool plus) {
    double s = size / 24;
    QTransform place(s, 0, 0, s, origin.x(), origin.y());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(iconPen(color, 1.9 * s));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(place.map(svgPainterPath(kCloudPath)));
    if (plus)
        painter.drawPath(place.map(svgPainterPath(kCloudPlusPath)));
    painter.restore();
}

// The widget keeps its own copy of the path text, so the caller's string need not live on. No size
// is set here; the icon fills whatever rectangle it is given.
StrokedIcon::StrokedIcon(std::string d, const QColor& color, double lineWidth, bool fitBounds,
                         QWidget* parent)
    : QWidget(parent), d_(std::move(d)), color_(color), lineWidth_(lineWidth), fitBounds_(fitBounds) {}

void StrokedIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintStrokedIcon(p, QRectF(rect()), d_, color_, lineWidth_, fitBounds_);
}

CloudGlyph::CloudGlyph(int size, const QColor& color, bool plus, QWidget* parent)
    : QWidget(parent), color_(color), plus_(plus) {
    // The fixed square lets paintEvent use the width alone as the glyph's size.
    setFixedSize(size, size);
}

void CloudGlyph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintCloudGlyph(p, {0, 0}, width(), color_, plus_);
}

} // namespace vantrel
