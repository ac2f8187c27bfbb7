/*
 * Paints a small check box from a single flag that its owner sets.
 */
#include "Kit/CheckBox.h"

#include "Kit/Kel.h"

#include <QPainter>
#include <QPainterPath>

namespace vantrel {

CheckBox::CheckBox(bool on, QWidget* parent) : QWidget(parent), on_(on) {
    setFixedSize(18, 18);
    // Clicks pass through to the widget beneath, so the holding row must handle them and call
    // setOn.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CheckBox::setOn(bool on) {
    on_ = on;
    // The repaint is only scheduled here; Qt calls paintEvent later.
    update();
}

void CheckBox::paintEvent(QPaintEvent*) {
    constexpr double border = 1.3;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The box runs from 0.65 to 17.35, so the 1.3 wide stroke exactly reaches the edges at 0 and
    // 18.
    QRectF box(border / 2, border / 2, 18 - border, 18 - border);
    QPainterPath shape;
    shape.addRoundedRect(box, 3, 3);
    p.fillPath(shape, on_ ? Kel::purple() : QColor(Qt::white));
    p.setPen(QPen(on_ ? Kel::purple() : Kel::colorFromHex(Palette::disabledText), border));
    p.drawPath(shape);
    if (on_) {
        // The tick, drawn as a bold stroke in the box's middle.
        QPainterPath tick;
        tick.moveTo(5.0, 9.4);
        tick.lineTo(7.8, 12.2);
        tick.lineTo(13.2, 6.2);
        p.setPen(QPen(Qt::white, 2.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(tick);
    }
}

} // namespace vantrel
