/*
 * Draws a label that sizes itself to its text: sizeHint and paintEvent use the same font, so the
 * text fits the frame at the hinted size. Changing the text asks the layout for a new size, while
 * changing the colour only repaints.
 */
#include "Kit/Pill.h"

#include "Kit/KitFont.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace vantrel {

namespace {
constexpr double kFontSize = 11.5;
constexpr int kInsetX = 10;
constexpr int kInsetY = 3;
constexpr double kPillRadius = 12;
} // namespace

Pill::Pill(const QString& text, const QColor& color, QWidget* parent)
    : QWidget(parent), text_(text), color_(color) {
    // Fixed both ways, so layouts keep the pill at sizeHint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Pill::setText(const QString& text) {
    text_ = text;
    updateGeometry();
    update();
}

void Pill::setColor(const QColor& color) {
    color_ = color;
    update();
}

QSize Pill::sizeHint() const {
    QFontMetrics metrics(KitFont::font(kFontSize, QFont::DemiBold));
    int advance = static_cast<int>(
        std::ceil(QFontMetricsF(KitFont::font(kFontSize, QFont::DemiBold)).horizontalAdvance(text_)));
    return {advance + 1 + 2 * kInsetX, metrics.height() + 2 * kInsetY};
}

void Pill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Never more than half the height: a widget 23 high has a box of 22 and a radius of 11, which
    // makes the ends round.
    double radius = std::min(kPillRadius, box.height() / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    QColor wash = color_;
    // The wash has a fixed alpha of 31 out of 255, about 12%, while the edge takes 40% of the
    // colour's own alpha.
    wash.setAlpha(31);
    QColor edge = color_;
    edge.setAlphaF(0.4f * color_.alphaF());
    p.fillPath(shape, wash);
    p.setPen(QPen(edge, 1));
    p.drawPath(shape);
    p.setFont(KitFont::font(kFontSize, QFont::DemiBold));
    p.setPen(color_);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

} // namespace vantrel
