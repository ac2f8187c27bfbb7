/*
 * Lays out content in a column and paints a white rounded box behind it, with the gap to the next
 * card kept inside the widget.
 */
#include "Kit/Card.h"

#include "Kit/Kel.h"

#include <QPainter>
#include <QPainterPath>

namespace vantrel {

namespace {
constexpr double kCardRadius = 12;
constexpr double kCardBorder = 1.2;
} // namespace

Card::Card(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setSpacing(0);
    // The bottom margin includes the empty strip, 12 + 10 = 22, so content stays inside the
    // painted box.
    layout_->setContentsMargins(16, 12, 16, 12 + spaceBelow);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void Card::addContent(QWidget* content) {
    layout_->addWidget(content, 0, Qt::AlignLeading | Qt::AlignTop);
}

void Card::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half the border is inset on each side to keep the stroke unclipped; in a widget 100 high the
    // box ends at 89.4.
    QRectF box = QRectF(rect()).adjusted(kCardBorder / 2, kCardBorder / 2, -kCardBorder / 2,
                                         -kCardBorder / 2 - spaceBelow);
    QPainterPath shape;
    shape.addRoundedRect(box, kCardRadius, kCardRadius);
    p.fillPath(shape, Qt::white);
    p.setPen(QPen(Kel::cardLine(), kCardBorder));
    p.drawPath(shape);
}

} // namespace vantrel
