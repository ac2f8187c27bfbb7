/*
 * Paints one moment of the looping picture from back to front: body, sheets in the tray, sheets in
 * the cover, the cover, the key, free sheets, hand and finger. The widget stores a time and asks
 * for a repaint, and the painter takes every position from art functions of that time, so a frame
 * does not depend on the one before. `prepare` has to run before a frame is drawn, because it
 * makes the images that the frame is built from and drawn into.
 */
#include "Pictures/DuplexStage.h"

#include "Art/DuplexStageArt.h"
#include "Kit/Kel.h"
#include "Pictures/ArtPaths.h"
#include "Pictures/SheetColours.h"

#include <QPainter>
#include <QRadialGradient>
#include <QSvgRenderer>
#include <cmath>

namespace vantrel {

namespace {

namespace Art = DuplexStageArt;

// The corners are listed going round the rectangle, so the closed path does not cross itself once
// each is mapped through the pose.
QPainterPath localQuad(const Art::Pose& pose, double x0, double y0, double x1, double y1) {
    return pathOf({Art::local(pose, x0, y0), Art::local(pose, x1, y0), Art::local(pose, x1, y1),
                   Art::local(pose, x0, y1)},
                  true);
}

void drawSheet(QPainter& p, const Art::Pose& pose) {
    const auto c = Art::corners(pose);
    const QPainterPath outline = pathOf({c.begin(), c.end()}, true);
    p.fillPath(outline, sheetFill);
    QPen pen(sheetLine, 0.9, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    p.strokePath(outline, pen);
    // The printed bars appear just when the pose shows the printed side; the band along the first
    // 14 units is drawn for both sides and over the bars.
    if (Art::printedInView(pose)) {
        for (const auto& [y, xEnd] : Art::bars) {
            p.fillPath(localQuad(pose, 24, y, xEnd, y + 4.5), printFill);
        }
    }
    p.fillPath(localQuad(pose, 0, 0, 210, 14), bandFill);
}

QImage drawing(const char* resource, double dpr) {
    // Rendered at twice the largest scale the picture draws it at, for any device pixel ratio.
    const double s = 2 * dpr;
    QImage image(QSize(static_cast<int>(Art::imageWidth * s), static_cast<int>(Art::imageHeight * s)),
                 QImage::Format_ARGB32_Premultiplied);
    // A new `QImage` has undefined contents, and the drawing leaves parts of it uncovered.
    image.fill(Qt::transparent);
    QSvgRenderer svg{QString(resource)};
    QPainter p(&image);
    svg.render(&p, QRectF(0, 0, image.width(), image.height()));
    return image;
}

// Painter transforms reach a point in the reverse of the order written: the anchor moves to the
// origin, then come the extra turn, the scale, the turn and the shift. The anchor therefore lands
// exactly on `at.at` whatever the angle and scale. As the scale is uniform the two turns add up:
// 10 with an extra -8 turns by 2 degrees.
void place(QPainter& p, const QImage& image, const Art::Placed& at, ArtPoint anchor, double extraTurn) {
    p.save();
    p.translate(at.at.x, at.at.y);
    p.rotate(at.angle);
    p.scale(at.scale, at.scale);
    p.rotate(extraTurn);
    p.translate(-anchor.x, -anchor.y);
    p.setOpacity(p.opacity() * at.opacity);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(0, 0, Art::imageWidth, Art::imageHeight), image);
    p.restore();
}

// The width alone sets the scale for both axes, so the art is not stretched; the height has to
// follow from the width.
void toArt(QPainter& p, QSize size) {
    const double s = size.width() / Art::width;
    p.scale(s, s);
}

} // namespace

void DuplexPainter::drawBody(QPainter& p) {
    drawArtBody(p, duplexPaths());
}

void DuplexPainter::drawCover(QPainter& p) {
    drawArtCover(p, duplexPaths());
}

void DuplexPainter::drawKey(QPainter& p, double t) {
    static const QPainterPath ring = clipPathOf(Art::ring());
    static const QPainterPath cap = clipPathOf(Art::cap());
    static const QPainterPath led = clipPathOf(Art::led());
    const bool lit = Art::lit(t);
    const Art::Box box = Art::ringBox();
    p.save();
    if (lit) {
        // `b` is the glow's horizontal radius and `a` its vertical one. A circle of radius `b` is
        // squashed by a / b: a ring box 10 wide and 5 high gives b = 16 and a = 11, and 16 * 11/16
        // = 11. The inner save and restore keep the squash off the ring drawn next.
        const double a = 2.2 * (box.maxY - box.minY);
        const double b = 1.6 * (box.maxX - box.minX);
        p.save();
        p.translate((box.minX + box.maxX) / 2, (box.minY + box.maxY) / 2);
        p.scale(1, a / b);
        QRadialGradient glow(QPointF(0, 0), b);
        glow.setColorAt(0, Kel::colorFromHex(0xF24FA3FF));
        glow.setColorAt(0.55, Kel::colorFromHex(0x732B6CB0));
        glow.setColorAt(1, Kel::colorFromHex(0x002B6CB0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(QPointF(0, 0), b, b);
        p.restore();
    }
    p.strokePath(ring,
                 lit ? QPen(Kel::colorFromHex(0xFF2B8CFF), 2.8, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin)
                     : QPen(Kel::colorFromHex(0xFFC9D7EA), 1.2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.fillPath(cap, Kel::colorFromHex(0xFFF2F2F5));
    p.strokePath(cap, QPen(artInk(), 0.7));
    p.fillPath(led, Kel::colorFromHex(0xFF2B6CB0));
    p.restore();
}

void DuplexPainter::prepare(QSize size, double dpr) {
    if (size == size_ && dpr == dpr_) {
        return;
    }
    // Compared before `dpr_` is overwritten below. A mere resize keeps both drawings, as their
    // size depends on the pixel ratio alone; the null check covers the first call.
    if (dpr != dpr_ || hand_.isNull()) {
        hand_ = drawing(":/pictures/DuplexHand.svg", dpr);
        point_ = drawing(":/pictures/DuplexPoint.svg", dpr);
    }
    size_ = size;
    dpr_ = dpr;
    layer_ = layerImage(size, dpr);
    if (!cache_) {
        return;
    }
    body_ = layerImage(size, dpr);
    cover_ = layerImage(size, dpr);
    for (auto [image, draw] :
         {std::pair{&body_, &DuplexPainter::drawBody}, std::pair{&cover_, &DuplexPainter::drawCover}}) {
        QPainter p(image);
        p.setRenderHint(QPainter::Antialiasing);
        // The same scale as the live frame, so the stored layers line up with the sheets drawn
        // between them.
        toArt(p, size);
        draw(p);
    }
}

void DuplexPainter::drawFrame(QPainter& p, const QTransform& base, double t) {
    static const QPainterPath trayClip = clipPathOf(Art::trayClip());
    static const QPainterPath coverClip = clipPathOf(Art::coverClip());
    auto cached = [&](const QImage& image, void (*draw)(QPainter&)) {
        if (cache_) {
            drawLayerImage(p, base, image);
        } else {
            draw(p);
        }
    };
    cached(body_, &DuplexPainter::drawBody);
    const Art::Order order = Art::order(t);
    // Tells which sheets lie in the tray, in the cover or free at this moment; the three groups
    // are drawn at different depths.
    p.save();
    p.setClipPath(trayClip, Qt::IntersectClip);
    for (int i : order.tray) {
        drawSheet(p, Art::poseAt(i, t));
    }
    // The tray clip has to end here, because the cover clip intersects with whatever clip is in
    // force.
    p.restore();
    p.save();
    p.setClipPath(coverClip, Qt::IntersectClip);
    for (int i : order.cover) {
        drawSheet(p, Art::poseAt(i, t));
    }
    p.restore();
    // Drawn after the sheets lying in it, so it hides their covered parts, and before the free
    // sheets, which pass in front.
    cached(cover_, &DuplexPainter::drawCover);
    drawKey(p, t);
    for (int i : order.free) {
        drawSheet(p, Art::poseAt(i, t));
    }
    if (const auto hand = Art::hand(t)) {
        place(p, hand_, *hand, Art::handAnchor, -8);
    }
    if (const auto finger = Art::finger(t)) {
        place(p, point_, *finger, Art::pointAnchor, 0);
    }
}

void DuplexPainter::paint(QPainter& painter, QSize size, double dpr, double t) {
    prepare(size, dpr);
    const double opacity = Art::fade(t);
    // Written as a negation so that a NaN opacity also ends here.
    if (!(opacity > 0)) {
        return;
    }
    // The layer is reused from frame to frame, so the last picture has to be wiped first. The
    // inner block then ends the layer's painter before the image is drawn.
    layer_.fill(Qt::transparent);
    {
        QPainter lp(&layer_);
        lp.setRenderHint(QPainter::Antialiasing);
        toArt(lp, size);
        drawFrame(lp, QTransform(), t);
    }
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    painter.drawImage(QPointF(0, 0), layer_);
    painter.restore();
}

DuplexStage::DuplexStage(QWidget* parent) : QWidget(parent) {
    setLayoutDirection(Qt::LeftToRight);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void DuplexStage::setTime(double t) {
    t_ = t;
    update();
}

void DuplexStage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Size and pixel ratio are read at each paint, so moving to a screen with another ratio
    // renders the images anew.
    painter_.paint(p, size(), devicePixelRatioF(), t_);
}

} // namespace vantrel
