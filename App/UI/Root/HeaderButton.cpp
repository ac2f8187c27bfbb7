/*
 * Draws a round, translucent white button with an icon and, when the count is above zero, a
 * capsule with that count over it. The setters store a new value and ask for a repaint only if it
 * differs; paintEvent then reads the stored state. A click runs the action given to the
 * constructor, if there is one.
 */
#include "Root/HeaderButton.h"

#include "Kit/Icons.h"
#include "Kit/KitFont.h"

#include <QPainter>

namespace vantrel {

HeaderButton::HeaderButton(Panel kind, std::int64_t count, const QColor& badge, int size,
                           std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), kind_(kind), count_(count), badge_(badge), size_(size) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(size, size);
    QObject::connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

void HeaderButton::setCount(std::int64_t count) {
    if (count == count_)
        return;
    count_ = count;
    update();
}

void HeaderButton::setBadge(const QColor& badge) {
    if (badge == badge_)
        return;
    badge_ = badge;
    update();
}

void HeaderButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side keeps the 1-wide outline inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QColor(255, 255, 255, isDown() ? 150 : 110), 1));
    p.setBrush(QColor(255, 255, 255, isDown() ? 70 : 40));
    p.drawEllipse(box);
    const double icon = size_ * 0.55;
    const QRectF frame((size_ - icon) / 2, (size_ - icon) / 2, icon, icon);
    paintStrokedIcon(p, frame, kind_ == Panel::bell ? kBellPath : kJobsPath, Qt::white, 1.7, false);
    if (count_ <= 0)
        return;
    // The count on a capsule at the top trailing corner.
    const QString text = count_ > 99 ? QStringLiteral("99+") : QString::number(count_);
    const QFont font = KitFont::font(9.5, QFont::Bold);
    // At least as wide as it is high, so that a single digit sits in a circle. Wider text gets 4
    // on each side: text 16 wide makes a capsule of 24.
    const double w = std::max(15.0, QFontMetricsF(font).horizontalAdvance(text) + 8);
    const double h = 15;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRectF pill(rtl ? 0.0 : size_ - w, 0.0, w, h);
    p.setPen(QPen(Qt::white, 1.2));
    p.setBrush(badge_);
    p.drawRoundedRect(pill, h / 2, h / 2);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(pill, Qt::AlignCenter, text);
}

} // namespace vantrel
