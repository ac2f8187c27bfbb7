/*
 * Paints push buttons whose measures come from a Look record, so the two subclasses only supply
 * numbers and a starting state. Layouts read sizeHint, which measures the label at its full size.
 * Painting asks labelFont for a size that fits the width really given, then elides what is still
 * too long.
 */
#include "Kit/KitButton.h"

#include "Kit/Kel.h"
#include "Kit/KitFont.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace vantrel {

namespace {

constexpr double kButtonRadius = 9;
constexpr double kButtonBorder = 1.2;

// The width a line of text needs, rounded up, with a pixel to spare for shaping and rounding.
int textWidth(const QFont& font, const QString& text) {
    // An advance of 60.2 gives 62.
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 1;
}

} // namespace

KitButton::KitButton(const QString& text, Look look, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), look_(look) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    // Minimum lets a layout grow the button but not take it below sizeHint; Fixed holds it at the
    // hint.
    setSizePolicy(QSizePolicy::Minimum, look.fixedHeight ? QSizePolicy::Fixed : QSizePolicy::Minimum);
    // An empty action is not connected, as calling an empty std::function throws.
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void KitButton::setPrimary(bool primary) {
    primary_ = primary;
    // Both looks measure the same, so a repaint is enough.
    update();
}

void KitButton::setMinWidth(int width) {
    minWidth_ = width;
    updateGeometry();
}

QSize KitButton::sizeHint() const {
    int width = textWidth(KitFont::font(look_.fontSize, QFont::DemiBold), text()) + 2 * look_.insetX;
    return {std::max(width, minWidth_), look_.height};
}

QSize KitButton::minimumSizeHint() const {
    // Counts the insets but not the label, which can be shrunk or elided.
    return {std::max(minWidth_, 2 * look_.insetX), look_.height};
}

QFont KitButton::labelFont() const {
    QFont font = KitFont::font(look_.fontSize, QFont::DemiBold);
    int available = width() - 2 * look_.insetX;
    int full = font.pixelSize();
    // For 13 pixels and a scale of 0.7 this is ceil(9.1) = 10, so the loop tries 13, 12, 11 and
    // 10; with a scale of 1 it never runs.
    int smallest = std::max(1, static_cast<int>(std::ceil(full * look_.shrinkTo)));
    while (font.pixelSize() > smallest && textWidth(font, text()) > available)
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

void KitButton::paintEvent(QPaintEvent*) {
    QColor fill, border, ink;
    // Tested first, so a disabled primary button turns grey as well.
    if (!isEnabled()) {
        ink = Kel::colorFromHex(Palette::disabledText);
        fill = Kel::colorFromHex(Palette::disabledFill);
        border = Kel::colorFromHex(Palette::disabledBorder);
    } else if (primary_) {
        ink = Qt::white;
        fill = Kel::purple();
        border = Kel::deep();
    } else {
        ink = Kel::deep();
        fill = Qt::white;
        border = Kel::purple();
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moved in by half the border, 0.6, so the 1.2 wide stroke is not clipped at the widget's
    // edge.
    QRectF box =
        QRectF(rect()).adjusted(kButtonBorder / 2, kButtonBorder / 2, -kButtonBorder / 2, -kButtonBorder / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, kButtonRadius, kButtonRadius);
    p.fillPath(shape, fill);
    p.setPen(QPen(border, kButtonBorder));
    p.drawPath(shape);

    QFont font = labelFont();
    p.setFont(font);
    p.setPen(ink);
    QRect label = rect().adjusted(look_.insetX, 0, -look_.insetX, 0);
    QString shown = QFontMetrics(font).elidedText(text(), Qt::ElideRight, label.width());
    p.drawText(label, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

// The Look values are font size, inset, height, fixed height and smallest font scale, in that
// order.
KelButton::KelButton(const QString& text, bool primary, bool enabled, int minWidth,
                     std::function<void()> action, QWidget* parent)
    : KitButton(text, {13, 18, 38, false, 0.7}, std::move(action), parent) {
    setPrimary(primary);
    setMinWidth(minWidth);
    setEnabled(enabled);
}

SmallButton::SmallButton(const QString& text, bool enabled, std::function<void()> action, QWidget* parent)
    : KitButton(text, {12, 14, 30, true, 1.0}, std::move(action), parent) {
    setEnabled(enabled);
}

} // namespace vantrel
