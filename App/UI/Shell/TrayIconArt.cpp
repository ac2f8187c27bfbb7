/*
 * Paints the tray picture in an 18-unit square scaled to the wanted pixel size, each layer over
 * the one before: square, letter, dots. The centre functions repeat the rectangles used for
 * painting, so both must move together. An icon is the same picture painted anew for each size.
 */
#include "Shell/TrayIconArt.h"

#include "Kit/Kel.h"
#include "Kit/KitFont.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace vantrel::TrayIconArt {

namespace {

constexpr double design = 18;

// A rectangle given with its origin at the lower left (y grows upwards) in the design's box.
QRectF upward(double x, double y, double w, double h) {
    // The status dot's rectangle at 11, 1 gets the top 18 - 1 - 7 = 10, so its centre is 14.5,
    // 13.5; in a 36-pixel image that is 29, 27.
    return {x, design - y - h, w, h};
}

} // namespace

QPointF dotCentre(int pixels) {
    return upward(11, 1, 7, 7).center() * (pixels / design);
}
QPointF bellCentre(int pixels) {
    return upward(11, 10, 7, 7).center() * (pixels / design);
}

QImage image(const QColor& dot, bool bell, int pixels) {
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(pixels / design, pixels / design);

    QPainterPath square;
    square.addRoundedRect(upward(1, 1, 16, 16), 4, 4);
    p.fillPath(square, Kel::purple());

    QFont font = KitFont::font(11, QFont::Black);
    p.setFont(font);
    const QFontMetricsF metrics(font);
    const QRectF letter = metrics.tightBoundingRect(QStringLiteral("K"));
    const double x = (design - letter.width()) * 0.5 - 1;
    const double y = (design - letter.height()) * 0.5; // from the bottom; centred either way
    p.setPen(Qt::white);
    // drawText wants the baseline origin, so the ink's own left and bottom offsets are taken off.
    p.drawText(QPointF(x - letter.left(), design - y - letter.bottom()), QStringLiteral("K"));

    // The pen straddles the edge: half a unit of white covers the colour, leaving a visible radius
    // of 3 instead of 3.5.
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(dot);
    p.drawEllipse(upward(11, 1, 7, 7));
    if (bell) {
        p.setBrush(bellColor);
        p.drawEllipse(upward(11, 10, 7, 7));
    }
    return out;
}

QIcon icon(const QColor& dot, bool bell) {
    QIcon icon;
    for (int pixels : {16, 22, 24, 32, 48})
        icon.addPixmap(QPixmap::fromImage(image(dot, bell, pixels)));
    return icon;
}

} // namespace vantrel::TrayIconArt
