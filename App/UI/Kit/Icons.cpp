#include "Kit/Icons.h"

#include <QPainter>

namespace vantrel {

const char* const kCloudPath =
    "M 7,19 L 17.5,19 A 4.5,4.5 0 0 0 18.2,10.05 A 6.2,6.2 0 0 0 6.1,11.2 A 3.9,3.9 0 0 0 7,19 Z";
const char* const kCloudPlusPath = "M 12.3,11.4 L 12.3,16.4 M 9.8,13.9 L 14.8,13.9";
const char* const kListPath = "M 4,6.5 L 20,6.5 M 4,12 L 20,12 M 4,17.5 L 20,17.5";
const char* const kTrayPath =
    "M 3,13 L 6,5 L 18,5 L 21,13 L 21,19 L 3,19 Z M 3,13 L 8,13 L 9.5,15.5 L 14.5,15.5 L 16,13 L 21,13";
const char* const kBellPath =
    "M 6,16.5 L 6,11 A 6,6 0 0 1 18,11 L 18,16.5 L 20,18.5 L 4,18.5 Z M 10,21 A 2,2 0 0 0 14,21";
const char* const kJobsPath = "M 5,3.5 L 19,3.5 L 19,20.5 L 5,20.5 Z M 8.5,8.5 L 15.5,8.5 M 8.5,12 L 15.5,12 "
                              "M 8.5,15.5 L 12.5,15.5";
const char* const kTriangleDownPath = "M 4,7 L 20,7 L 12,18 Z";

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

void paintStrokedIcon(QPainter& painter, const QRectF& frame, std::string_view d, const QColor& color,
                      double lineWidth, bool fitBounds) {
    QPainterPath path = svgPainterPath(d);
    QRectF box = fitBounds ? path.boundingRect() : QRectF(0, 0, 24, 24);
    double w = frame.width(), h = frame.height();
    double s = std::min((w - lineWidth) / std::max(0.01, box.width()),
                        (h - lineWidth) / std::max(0.01, box.height()));
    double tx = (w - box.width() * s) / 2 - box.left() * s;
    double ty = (h - box.height() * s) / 2 - box.top() * s;
    QTransform place(s, 0, 0, s, frame.left() + tx, frame.top() + ty);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(iconPen(color, lineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(place.map(path));
    painter.restore();
}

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

StrokedIcon::StrokedIcon(std::string d, const QColor& color, double lineWidth, bool fitBounds,
                         QWidget* parent)
    : QWidget(parent), d_(std::move(d)), color_(color), lineWidth_(lineWidth), fitBounds_(fitBounds) {}

void StrokedIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintStrokedIcon(p, QRectF(rect()), d_, color_, lineWidth_, fitBounds_);
}

CloudGlyph::CloudGlyph(int size, const QColor& color, bool plus, QWidget* parent)
    : QWidget(parent), color_(color), plus_(plus) {
    setFixedSize(size, size);
}

void CloudGlyph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintCloudGlyph(p, {0, 0}, width(), color_, plus_);
}

} // namespace vantrel
