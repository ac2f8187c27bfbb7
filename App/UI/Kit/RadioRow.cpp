/*
 * Paints a ring with wrapping text beside it and reports the height that the wrapped text needs.
 * Layout and painting share textArea, so the lines break at the width they were measured for. A
 * click only runs the action: on_ changes through setOn alone, so the owner has to switch the rows
 * of a group.
 */
#include "Kit/RadioRow.h"

#include "Kit/Kel.h"
#include "Kit/KitFont.h"

#include <QPainter>
#include <QStyle>
#include <cmath>

namespace vantrel {

namespace {
constexpr int kRing = 18;
constexpr int kSpacing = 8;
constexpr int kInsetY = 4;
constexpr double kFontSize = 14;

// In left to right coordinates; paintEvent mirrors the result. A row 100 wide leaves 74 for the
// text, and the sizes stay at least 1 however small the row is.
QRect textArea(int width, int height) {
    return {kRing + kSpacing, kInsetY, std::max(1, width - kRing - kSpacing),
            std::max(1, height - 2 * kInsetY)};
}
} // namespace

RadioRow::RadioRow(const QString& text, bool on, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), on_(on) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Tells layouts that the height depends on the width, since a narrower row wraps into more
    // lines.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void RadioRow::setOn(bool on) {
    on_ = on;
    update();
}

QSize RadioRow::sizeHint() const {
    QFontMetrics metrics(KitFont::font(kFontSize));
    int advance =
        static_cast<int>(std::ceil(QFontMetricsF(KitFont::font(kFontSize)).horizontalAdvance(text())));
    int width = kRing + kSpacing + advance + 1;
    return {width, std::max(kRing, metrics.height()) + 2 * kInsetY};
}

int RadioRow::heightForWidth(int width) const {
    QFontMetrics metrics(KitFont::font(kFontSize));
    // The height of 10000 just leaves room for the wrapped lines; only the measured text height is
    // used. Two lines of 38 in all give 46, and a short line gives at least 18 + 8 = 26.
    QRect area = textArea(width, 10000);
    int textHeight = metrics.boundingRect(area, Qt::TextWordWrap | Qt::AlignLeading, text()).height();
    return std::max(kRing, textHeight) + 2 * kInsetY;
}

void RadioRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRect ringBox(0, (height() - kRing) / 2, kRing, kRing);
    // Puts the ring on the right in a right to left layout; the text area below is mirrored the
    // same way.
    ringBox = QStyle::visualRect(layoutDirection(), rect(), ringBox);
    const QColor& ring = on_ ? Kel::purple() : Kel::colorFromHex(Palette::disabledText);
    constexpr double stroke = 1.4;
    p.setPen(QPen(ring, stroke));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(ringBox).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2));
    if (on_) {
        p.setPen(Qt::NoPen);
        p.setBrush(Kel::purple());
        p.drawEllipse(QRectF(ringBox.center().x() + 0.5 - 4.5, ringBox.center().y() + 0.5 - 4.5, 9, 9));
    }
    QRect area = QStyle::visualRect(layoutDirection(), rect(), textArea(width(), height()));
    p.setFont(KitFont::font(kFontSize));
    p.setPen(Kel::ink());
    p.drawText(area, Qt::TextWordWrap | Qt::AlignLeading | Qt::AlignVCenter, text());
}

} // namespace vantrel
