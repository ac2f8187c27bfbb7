/*
 * Draws a round button with a count badge and works out its geometry. Face, badge and click area
 * derive from `squareRect`, which moves sideways in right-to-left layout so that the badge's extra
 * room falls on the trailing side. `sizeHint`, `squareRect` and `frameFor` rest on the same
 * margins and must change together. Count and badge colour can be set later and cause a repaint,
 * while kind and size stay as constructed.
 */
#include "Panels/HeaderButton.h"

#include "Kit/Icons.h"
#include "Kit/Kel.h"
#include "Kit/KitFont.h"
#include "Kit/Relabel.h"
#include "Text/L10n.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace vantrel {

HeaderButton::HeaderButton(Panel kind, std::int64_t count, const QColor& badge, int size,
                           std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), kind_(kind), count_(count), badge_(badge), size_(size) {
    setCursor(Qt::PointingHandCursor);
    // The button can be reached with Tab, but a click does not take the focus from elsewhere.
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
    relabel(this, [this] {
        setAccessibleName(
            QString::fromStdString(L10n::t(kind_ == Panel::jobs ? "jobs.title" : "bell.title")));
    });
    QObject::connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

QSize HeaderButton::sizeHint() const {
    // A size of 32 gives 40 by 39: the 36-pixel square, 4 more sideways and 3 more on top.
    return {size_ + 4 + badgeOut, size_ + 4 + badgeUp};
}

QString HeaderButton::badgeText(std::int64_t count) {
    if (count < 1)
        return {};
    return count >= 10 ? QStringLiteral("9+") : QString::number(count);
}

QRectF HeaderButton::squareRect() const {
    const double side = size_ + 4;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    return QRectF(rtl ? badgeOut : 0, badgeUp, side, side);
}

QRectF HeaderButton::faceRect() const {
    return squareRect().adjusted(2, 2, -2, -2);
}

QRect HeaderButton::frameFor(const QRect& face, bool rightToLeft) {
    // The inverse of `faceRect`. A 32 by 32 face at (100, 50) gives a 40 by 39 frame, at (98, 45)
    // left to right and at (94, 45) right to left.
    return face.adjusted(rightToLeft ? -2 - badgeOut : -2, -2 - badgeUp, rightToLeft ? 2 : 2 + badgeOut, 2);
}

QRectF HeaderButton::badgeRect() const {
    const QString text = badgeText(count_);
    if (text.isEmpty())
        return {};
    const QFontMetricsF metrics(KitFont::font(9.5, QFont::Bold));
    // The minimum of 16 keeps a single digit from making a thin capsule. Wider text grows inwards,
    // because the outer edge stays 4 past the square.
    const double w = std::max(16.0, std::ceil(metrics.horizontalAdvance(text)) + 6);
    const double h = std::max(16.0, std::ceil(metrics.height()));
    const QRectF square = squareRect();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const double x = rtl ? square.left() - badgeOut : square.right() + badgeOut - w;
    return QRectF(x, square.top() - badgeUp, w, h);
}

bool HeaderButton::hitButton(const QPoint& pos) const {
    // The part of the badge that sticks out of the square does not take clicks.
    return squareRect().contains(pos);
}

void HeaderButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face = faceRect();
    p.setPen(QPen(Kel::colorFromHex(0x5A5E185B), 1));
    p.setBrush(isDown() ? Kel::wash() : QColor(Qt::white));
    p.drawEllipse(face.adjusted(0.5, 0.5, -0.5, -0.5));
    const QPointF centre = face.center();
    if (kind_ == Panel::jobs) {
        const double side = size_ * 0.5;
        // At size 32 the 24-unit grid covers 16 pixels, so the stroke of 2.4 units is 1.6 pixels
        // wide.
        const double u = side / 24;
        const QPointF origin(centre.x() - side / 2, centre.y() - side / 2);
        QPen pen(Kel::deep(), 2.4 * u, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        p.setPen(pen);
        auto at = [&](double x, double y) { return origin + QPointF(x * u, y * u); };
        p.drawLine(at(3, 5), at(21, 5));
        p.drawLine(at(3, 12), at(21, 12));
        p.drawLine(at(3, 19), at(15, 19));
    } else {
        // A filled bell, as tall as the symbol at size * 0.46.
        const double side = size_ * 0.46 * 1.15;
        QPainterPath bell = svgPainterPath(kBellPath);
        QTransform fit;
        fit.translate(centre.x() - side / 2, centre.y() - side / 2);
        // Points are scaled first and moved second, the reverse of the order written. Mapping the
        // path instead of the painter keeps the pen at 1.2 pixels.
        fit.scale(side / 24, side / 24);
        p.setPen(QPen(Kel::deep(), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Kel::deep());
        p.drawPath(fit.map(bell));
    }
    const QRectF badge = badgeRect();
    if (badge.isNull())
        return;
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(badge_);
    p.drawRoundedRect(badge.adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
    p.setFont(KitFont::font(9.5, QFont::Bold));
    p.setPen(Qt::white);
    p.drawText(badge, Qt::AlignCenter | Qt::TextSingleLine, badgeText(count_));
}

void HeaderButton::setCount(std::int64_t count) {
    if (count == count_)
        return;
    count_ = count;
    // A repaint is enough: the widget's size does not depend on the count, and `paintEvent`
    // measures the badge afresh.
    update();
}

void HeaderButton::setBadge(const QColor& badge) {
    if (badge == badge_)
        return;
    badge_ = badge;
    update();
}

} // namespace vantrel
