/*
 * Draws a capsule button by hand on top of QAbstractButton, which supplies clicks, keyboard focus
 * and the pressed state. The label drives the fixed size, and sizeHint and paintEvent share the
 * same horizontal measures, so a change to one needs the same change in the other. Pointer events
 * just flip the hover flag and ask for a repaint.
 */
#include "Status/FileButton.h"

#include "Kit/Kel.h"
#include "Kit/KitFont.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace vantrel {

FileButton::FileButton(const QString& label, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setLabel(label);
    QObject::connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

void FileButton::setLabel(const QString& label) {
    setText(label);
    setAccessibleName(label);
    // The size is pinned to the hint, so it has to be worked out again for each new label, after
    // setText because sizeHint reads text().
    setFixedSize(sizeHint());
    update();
}

QSize FileButton::sizeHint() const {
    const double label =
        std::ceil(QFontMetricsF(KitFont::font(13, QFont::DemiBold)).horizontalAdvance(text()));
    // Left margin, icon, gap, label and right margin: a label 80 wide gives 12 + 22 + 6 + 80 + 14
    // = 134.
    return {std::max(40, static_cast<int>(12 + 22 + 6 + label + 14)), 40};
}

void FileButton::enterEvent(QEnterEvent* event) {
    hover_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FileButton::leaveEvent(QEvent* event) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void FileButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half the 1.2 pen, so the outline is not cut at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6);
    p.setPen(QPen(Kel::purple(), 1.2));
    p.setBrush(hover_ || isDown() ? Kel::wash() : QColor(Qt::white));
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Right to left swaps the two ends: at a width of 134 the icon starts at 100 and the text at
    // 14.
    const double iconX = rtl ? width() - 12 - 22 : 12;
    const double textX = rtl ? 14 : 12 + 22 + 6;
    // The icon on a 22-point canvas in units of 22/24: a page with a folded corner and an arrow down.
    p.save();
    // Moves and scales the painter so the icon can be given in 24-unit coordinates; the restore
    // below puts it back before the text is drawn.
    p.translate(iconX, (height() - 22) / 2.0);
    const double u = 22.0 / 24.0;
    p.scale(u, u);
    QPen pen(Kel::deep(), 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    QPainterPath page;
    page.moveTo(5, 3);
    page.lineTo(14, 3);
    page.lineTo(19, 8);
    page.lineTo(19, 21);
    page.lineTo(5, 21);
    page.closeSubpath();
    p.setPen(pen);
    p.setBrush(Kel::wash());
    p.drawPath(page);
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
    pen.setColor(Kel::purple());
    pen.setWidthF(2);
    p.setPen(pen);
    p.drawLine(QPointF(12, 10.5), QPointF(12, 17.5));
    p.drawPolyline(QPolygonF({QPointF(9, 14.8), QPointF(12, 17.8), QPointF(15, 14.8)}));
    p.restore();
    p.setFont(KitFont::font(13, QFont::DemiBold));
    p.setPen(Kel::deep());
    // The width is what the margins, icon and gap leave, plus 1 so that rounding does not clip the
    // last letter.
    p.drawText(QRectF(textX, 0, width() - 12 - 22 - 6 - 14 + 1, height()),
               Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
}

} // namespace vantrel
