/*
 * Paints small flags out of rectangles, circles, lines and stars, later shapes covering earlier
 * ones. paintFlag() moves the origin to the frame's corner, clips to the frame, picks the drawing
 * by code and gives the painter back as it was; the Flag widget keeps a code and paints it over
 * its whole area.
 */
#include "Root/Flag.h"

#include "Kit/Kel.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>

namespace vantrel {

namespace {

QColor hex(std::uint32_t argb) {
    return Kel::colorFromHex(argb);
}

// The five-pointed star through ten points, the outer ones at radius r, the inner at 0.38 r.
QPainterPath star(QPointF centre, double r) {
    // The angle starts at -90 degrees, which points up because y grows downwards, and moves on by
    // 36 degrees. With r = 5 the first point lies 5 above the centre, and the second is 1.9 away
    // from it, at about (+1.12, -1.54).
    QPainterPath path;
    for (int k = 0; k < 10; ++k) {
        const double angle = (-90.0 + 36.0 * k) * std::numbers::pi / 180.0;
        const double d = k % 2 == 0 ? r : 0.38 * r;
        const QPointF point(centre.x() + d * std::cos(angle), centre.y() + d * std::sin(angle));
        if (k == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

void bands(QPainter& p, double w, double h, std::uint32_t top, std::uint32_t middle, std::uint32_t bottom) {
    p.fillRect(QRectF(0, 0, w, h / 3), hex(top));
    p.fillRect(QRectF(0, h / 3, w, h / 3), hex(middle));
    p.fillRect(QRectF(0, 2 * h / 3, w, h / 3), hex(bottom));
}

} // namespace

void paintFlag(QPainter& p, const QRectF& frame, std::string_view code) {
    // Pen, brush, clip and origin all change below; the matching restore() hands them back to
    // callers that go on drawing with the same painter.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(frame.topLeft());
    // Needed for the wide diagonal lines of the last flag, whose ends would otherwise stick out
    // past the corners.
    p.setClipRect(QRectF(0, 0, frame.width(), frame.height()));
    p.setPen(Qt::NoPen);
    const double w = frame.width();
    const double h = frame.height();
    // At 22 x 14 one unit is one pixel. At 18 x 12 it is about 0.82, so a star centred at 7 units
    // sits at about 5.7 while each of three bands is 4 high.
    const double u = w / 22;
    const QColor systemYellow(0xFF, 0xCC, 0x00);
    if (code == "vi") {
        p.fillRect(QRectF(0, 0, w, h), hex(0xFFDA251D));
        p.fillPath(star({11 * u, 7 * u}, 5 * u), hex(0xFFFFD700));
    } else if (code == "zh") {
        p.fillRect(QRectF(0, 0, w, h), hex(0xFFEE1C25));
        p.fillPath(star({4.5 * u, 4.5 * u}, 3.2 * u), systemYellow);
        for (QPointF c : {QPointF(9.5, 1.7), QPointF(11, 4), QPointF(11, 6.8), QPointF(9.5, 9)})
            p.fillPath(star(c * u, 1.1 * u), systemYellow);
    } else if (code == "my") {
        bands(p, w, h, 0xFFFECB00, 0xFF34B233, 0xFFEA2839);
        p.fillPath(star({11 * u, 7 * u}, 5 * u), Qt::white);
    } else if (code == "ar") {
        bands(p, w, h, 0xFFCE1126, 0xFFFFFFFF, 0xFF000000);
        p.fillRect(QRectF(6.5 * u, 6.2 * u, 9 * u, 1.8 * u), hex(0xFF007A3D));
    } else if (code == "th") {
        // Three fills laid over each other give five stripes: the second leaves a sixth of the
        // height at the top and bottom, and the third covers the middle two sixths.
        p.fillRect(QRectF(0, 0, w, h), hex(0xFFA51931));
        p.fillRect(QRectF(0, h / 6, w, 4 * h / 6), hex(0xFFF4F5F8));
        p.fillRect(QRectF(0, 2 * h / 6, w, 2 * h / 6), hex(0xFF2D2A4A));
    } else if (code == "lo") {
        p.fillRect(QRectF(0, 0, w, h), hex(0xFFCE1126));
        p.fillRect(QRectF(0, h / 4, w, h / 2), hex(0xFF002868));
        p.setBrush(Qt::white);
        // Centred on (11, 7) units, since 8.2 + 2.8 = 11 and 4.2 + 2.8 = 7.
        p.drawEllipse(QRectF(8.2 * u, 4.2 * u, 5.6 * u, 5.6 * u));
    } else if (code == "km") {
        p.fillRect(QRectF(0, 0, w, h), hex(0xFF032EA1));
        p.fillRect(QRectF(0, h / 4, w, h / 2), hex(0xFFE00025));
        for (QRectF r : {QRectF(6.5, 7.5, 9, 1.8), QRectF(10, 4.4, 2, 3.2), QRectF(7.4, 5.6, 1.6, 2),
                         QRectF(13, 5.6, 1.6, 2)})
            p.fillRect(QRectF(r.x() * u, r.y() * u, r.width() * u, r.height() * u), Qt::white);
    } else if (code == "hi") {
        bands(p, w, h, 0xFFFF9933, 0xFFFFFFFF, 0xFF138808);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(hex(0xFF000080), u));
        // Only an outline: the pen is one unit wide and centred on a circle 4 units across, so the
        // ring measures 5 units outside and 3 inside.
        p.drawEllipse(QRectF(9 * u, 5 * u, 4 * u, 4 * u));
    } else {
        p.fillRect(QRectF(0, 0, w, h), hex(0xFF012169));
        // White goes first and the narrower colour over it, which leaves (3 - 1.4) / 2 = 0.8 units
        // of white on each side of the diagonals.
        for (const auto& [width, colour] :
             {std::pair{3.0, QColor(Qt::white)}, std::pair{1.4, hex(0xFFC8102E)}}) {
            p.setPen(QPen(colour, width * u));
            p.drawLine(QPointF(0, 0), QPointF(w, h));
            p.drawLine(QPointF(0, h), QPointF(w, 0));
        }
        p.setPen(Qt::NoPen);
        // The upright cross covers the diagonals where they meet. Its red arms are 2.5 units wide
        // on white ones of 5, so 1.25 units of white show on each side.
        p.fillRect(QRectF(8.5 * u, 0, 5 * u, h), Qt::white);
        p.fillRect(QRectF(0, 4.5 * u, w, 5 * u), Qt::white);
        p.fillRect(QRectF(9.75 * u, 0, 2.5 * u, h), hex(0xFFC8102E));
        p.fillRect(QRectF(0, 5.75 * u, w, 2.5 * u), hex(0xFFC8102E));
    }
    p.restore();
}

Flag::Flag(std::string code, QWidget* parent) : QWidget(parent), code_(std::move(code)) {
    // Clicks pass through to the widget underneath, so a flag can lie on a button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Setting the same code again causes no repaint.
void Flag::setCode(std::string code) {
    if (code == code_)
        return;
    code_ = std::move(code);
    update();
}

void Flag::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintFlag(p, QRectF(rect()), code_);
}

} // namespace vantrel
