/*
 * Paints round marks and wraps them in two small widgets. The check and the dash are given as
 * points on a 22-unit grid and scaled to the box, so one shape serves each size. Each widget holds
 * just an on flag and its paintEvent passes that to a Ticks function; setOn repaints only when the
 * flag changes.
 */
#include "PrintFile/Ticks.h"

#include "Kit/Kel.h"

#include <QPainter>
#include <QPainterPath>

namespace vantrel {

namespace {

// Draws a white line through the points, which must not be empty. The scale comes from the width
// alone, so the box should be square. In a box 33 wide s is 1.5: the point (6, 11.5) lands at (9,
// 17.25) and the pen is 3.3 wide.
void stroke(QPainter& p, const QRectF& box, const std::vector<QPointF>& points) {
    const double s = box.width() / 22;
    QPainterPath path;
    path.moveTo(box.topLeft() + points.front() * s);
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(box.topLeft() + points[i] * s);
    p.setPen(QPen(Qt::white, 2.2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

} // namespace

void Ticks::drawCheck(QPainter& p, const QRectF& box) {
    stroke(p, box, {{6, 11.5}, {9.6, 15}, {16, 7.5}});
}

void Ticks::drawTick(QPainter& p, const QRectF& box, bool on) {
    p.setRenderHint(QPainter::Antialiasing);
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(Kel::purple());
        p.drawEllipse(box);
        drawCheck(p, box);
    } else {
        p.setPen(QPen(Kel::colorFromHex(0xFFB9B0BB), 1.5));
        p.setBrush(Qt::NoBrush);
        // Half of the 1.5 pen lies outside the ellipse, so the inset of 0.75 keeps the ring within
        // the box.
        p.drawEllipse(box.adjusted(0.75, 0.75, -0.75, -0.75));
    }
}

void Ticks::drawPageTick(QPainter& p, const QRectF& box, bool on) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.2));
    p.setBrush(on ? Kel::purple() : Kel::colorFromHex(0xFF9A9A9A));
    p.drawEllipse(box.adjusted(0.6, 0.6, -0.6, -0.6));
    if (on)
        drawCheck(p, box);
    else
        stroke(p, box, {{7, 11}, {15, 11}});
}

Tick::Tick(bool on, QWidget* parent) : QWidget(parent), on_(on) {
    setFixedSize(22, 22);
    // Clicks go through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Tick::setOn(bool on) {
    if (on == on_)
        return;
    on_ = on;
    update();
}

void Tick::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Ticks::drawTick(p, QRectF(0, 0, 22, 22), on_);
}

PageTick::PageTick(int size, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), size_(size) {
    setFixedSize(size, size);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // A click does not switch the mark by itself. The action decides, and setOn shows the outcome.
    QObject::connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

void PageTick::setOn(bool on) {
    if (on == on_)
        return;
    on_ = on;
    update();
}

// Only the disc takes clicks, not the square's corners. At size 22 the limit is 121: the point
// (11, 1) gives 100 and hits, (1, 1) gives 200 and misses.
bool PageTick::hitButton(const QPoint& pos) const {
    const QPointF d = QPointF(pos) - QPointF(size_ / 2.0, size_ / 2.0);
    return d.x() * d.x() + d.y() * d.y() <= size_ * size_ / 4.0;
}

void PageTick::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Ticks::drawPageTick(p, QRectF(0, 0, size_, size_), on_);
}

} // namespace vantrel
