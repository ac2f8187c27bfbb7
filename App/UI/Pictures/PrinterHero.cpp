/*
 * Paints a printer scene from a set of facts, a time and a paper scene: glow and shadow at the
 * back, then body, paper, cover and lamp, with the connection symbols and the mode badge on top.
 * The widget takes time and paper from a frozen pair or from its clock and paper track. The
 * painter turns them into levels, tints and positions through `HeroStage`, and can keep the parts
 * that hold still as images. New facts just ask for a repaint; the frame timer brings the later
 * frames.
 */
#include "Pictures/PrinterHero.h"

#include "Kit/Icons.h"
#include "Kit/Kel.h"
#include "Pictures/SheetColours.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>
#include <cmath>

namespace vantrel {

namespace {

using HeroStage::Quad;

const QColor movingFill(0xB9, 0xD8, 0xFA);
const QColor movingLine(0x1D, 0x4F, 0x8F);
const QColor amber(0xE8, 0x8A, 0x1A);

QPainterPath quadPath(const Quad& q) {
    return pathOf({q.begin(), q.end()}, true);
}

// Works on a copy, and replaces the colour's alpha instead of multiplying it.
QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

void paperOutline(QPainter& p, const QPainterPath& path, const QColor& fill, const QColor& line,
                  double width) {
    p.fillPath(path, fill);
    QPen pen(line, width, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
    p.strokePath(path, pen);
}

QPen roundPen(const QColor& c, double width) {
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void drawWifi(QPainter& p, const HeroFacts& f, double t) {
    const QColor color = f.wifi ? Kel::info() : HeroPainter::off();
    const double base = f.wifi ? 1.0 : 0.35;
    const auto levels = HeroStage::wifiLevels(f.wifi, f.wifiFlow, t);
    p.save();
    // The symbol is laid out round (196, 12), turned by 45 degrees about that point and then
    // shifted, so the dot ends up centred on (269, 11).
    p.translate(73, -1);
    p.translate(196, 12);
    p.rotate(45);
    p.translate(-196, -12);
    p.setOpacity(base * levels[0]);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(196, 12), 2.5, 2.5);
    p.setBrush(Qt::NoBrush);
    const double radii[] = {8, 15, 22};
    for (int i = 0; i < 3; ++i) {
        QPainterPath arc;
        for (int k = 0; k <= 24; ++k) {
            // 24 steps of 3.75 degrees run from 45 to 135. With y pointing down the middle step,
            // 90 degrees, lies straight below the dot: (196, 20) for radius 8. After the turn by
            // 45 the arcs spread down and to the left.
            const double a = (45 + 90.0 * k / 24) * M_PI / 180;
            const QPointF q(196 + radii[i] * std::cos(a), 12 + radii[i] * std::sin(a));
            k == 0 ? arc.moveTo(q) : arc.lineTo(q);
        }
        // Level 0 belongs to the dot, so the arcs take levels 1 to 3 from the inside out. The
        // opacity is set afresh for each arc and does not build up.
        p.setOpacity(base * levels[static_cast<std::size_t>(i) + 1]);
        p.strokePath(arc, roundPen(color, 3));
    }
    p.restore();
}

void drawCloud(QPainter& p, const HeroFacts& f, double t) {
    const QColor color = f.wifi ? Kel::info() : HeroPainter::off();
    const double opacity = f.wifi ? 1.0 : 0.4;
    p.save();
    p.setOpacity(opacity);
    // Path point (3.1, 4.9) lands on (240, 3). The outline's width is divided by 1.84 because the
    // scale enlarges strokes too, which brings it back to 2.4.
    p.translate(240, 3);
    p.scale(1.84, 1.84);
    p.translate(-3.1, -4.9);
    p.fillPath(HeroPainter::cloudPath(), withAlpha(color, 22.0 / 255));
    p.strokePath(HeroPainter::cloudPath(),
                 QPen(color, 2.4 / 1.84, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    p.restore();
    p.save();
    // The arrow has a level of its own and is drawn after the cloud's scale is undone, so its
    // numbers are design units. Its tip at (242.5, 37.5) points down and to the left.
    p.setOpacity(opacity * HeroStage::cloudArrowLevel(f.wifi, f.wifiFlow, t));
    QPainterPath arrow;
    arrow.moveTo(249, 31);
    arrow.lineTo(242.5, 37.5);
    arrow.moveTo(242.5, 32.5);
    arrow.lineTo(242.5, 37.5);
    arrow.lineTo(247.5, 37.5);
    p.strokePath(arrow, roundPen(color, 2.4));
    p.restore();
}

void drawUsb(QPainter& p, const HeroFacts& f, double t) {
    const QColor color = f.usb ? Kel::deep() : HeroPainter::off();
    p.save();
    p.setOpacity(HeroStage::usbLevel(f.usb, f.usbFlow, t));
    // The upright symbol is turned by 45 degrees anticlockwise about (26, 27), a point that then
    // lands on (20, 20). The arrow tip, 19 units above it, ends up at the upper left near (6.6,
    // 6.6).
    p.translate(-6, -7);
    p.translate(26, 27);
    p.rotate(-45);
    p.translate(-26, -27);
    QPainterPath strokes;
    strokes.moveTo(26, 40);
    strokes.lineTo(26, 13);
    strokes.moveTo(26, 31);
    strokes.lineTo(18, 25);
    strokes.lineTo(18, 21);
    strokes.moveTo(26, 27);
    strokes.lineTo(34, 21);
    strokes.lineTo(34, 18);
    p.strokePath(strokes, roundPen(color, 2.4));
    QPainterPath fills;
    fills.moveTo(21.5, 15);
    fills.lineTo(26, 8);
    fills.lineTo(30.5, 15);
    fills.closeSubpath();
    fills.addEllipse(QRectF(15, 16, 6, 6));
    fills.addRect(QRectF(31.5, 13, 5, 5));
    fills.addEllipse(QRectF(22, 38, 8, 8));
    fills.setFillRule(Qt::WindingFill);
    p.fillPath(fills, color);
    p.restore();
}

// A white disc of radius 19 under the coloured one of 16 leaves a white rim 3 wide. Glyph
// coordinates start 8 units left of and above the centre, so glyph point (8, 8) is the middle of
// the badge.
void drawBadge(QPainter& p, HeroMode mode, const QColor& fill, double opacity) {
    p.save();
    p.setOpacity(opacity);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(241, 131), 19, 19);
    p.setBrush(fill);
    p.drawEllipse(QPointF(241, 131), 16, 16);
    p.translate(233, 123);
    const HeroStage::Glyph g = HeroStage::glyph(mode);
    QPainterPath path;
    for (const auto& stroke : g.strokes) {
        path.addPath(pathOf(stroke, false));
    }
    if (g.circle) {
        const auto [cx, cy, r] = *g.circle;
        path.addEllipse(QPointF(cx, cy), r, r);
    }
    p.strokePath(path, roundPen(Qt::white, 2.4));
    p.restore();
}

void drawLamp(QPainter& p, const HeroStage::Effects& e, const QColor& lamp) {
    const QPointF centre(HeroStage::lamp.x, HeroStage::lamp.y);
    p.save();
    p.setPen(Qt::NoPen);
    // The halo fades to nothing at its own edge of 6.5. The lamp drawn over it has a separate
    // level, so one can pulse without the other.
    if (e.lampHalo > 0) {
        p.setOpacity(e.lampHalo);
        QRadialGradient halo(centre, 6.5);
        halo.setColorAt(0, withAlpha(lamp, 0.6));
        halo.setColorAt(1, withAlpha(lamp, 0));
        p.setBrush(halo);
        p.drawEllipse(centre, 6.5, 6.5);
    }
    p.setOpacity(e.lampLevel);
    p.setBrush(lamp);
    p.drawEllipse(centre, 2.1, 2.1);
    p.restore();
}

QColor tint(HeroStage::Tint t, const QColor& accent) {
    switch (t) {
    case HeroStage::Tint::good:
        return Kel::good();
    case HeroStage::Tint::accent:
        return accent;
    case HeroStage::Tint::gray:
        return Kel::gray();
    // Leaves the switch to share the final return, which also serves a value outside the enum.
    case HeroStage::Tint::off:
        break;
    }
    return HeroPainter::off();
}

// Scales the painter from a device of `size` into the centred design space.
void toDesign(QPainter& p, QSize size) {
    const HeroStage::Fit fit = HeroStage::fit(size.width(), size.height());
    // The shift comes before the scale, so `dx` and `dy` count in the units of the device and not
    // in design units.
    p.translate(fit.dx, fit.dy);
    p.scale(fit.scale, fit.scale);
}

} // namespace

void HeroPainter::drawGlow(QPainter& painter, const QColor& glow) {
    painter.save();
    painter.translate(140, 80);
    // Squashes the circle of radius 125 into an ellipse 88 high from its centre: 125 * 0.704 = 88.
    // The gradient is squashed with it and still fades out exactly at the edge.
    painter.scale(1, 0.704);
    QRadialGradient g(QPointF(0, 0), 125);
    g.setColorAt(0, withAlpha(glow, 56.0 / 255));
    g.setColorAt(0.6, withAlpha(glow, 20.0 / 255));
    g.setColorAt(1, withAlpha(glow, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(g);
    painter.drawEllipse(QPointF(0, 0), 125, 125);
    painter.restore();
}

void HeroPainter::drawShadow(QPainter& painter) {
    painter.save();
    painter.translate(140, 151);
    // Turns the radius of 117 into a height of 8, which makes a flat shadow 234 wide and 16 high.
    painter.scale(1, 8.0 / 117);
    QRadialGradient g(QPointF(0, 0), 117);
    g.setColorAt(0, Kel::colorFromHex(0x2A000000));
    g.setColorAt(1, Kel::colorFromHex(0x00000000));
    painter.setPen(Qt::NoPen);
    painter.setBrush(g);
    painter.drawEllipse(QPointF(0, 0), 117, 117);
    painter.restore();
}

const char* const HeroPainter::cloudData =
    "M 7,19 L 17.5,19 A 4.5,4.5 0 0 0 18.2,10.05 A 6.2,6.2 0 0 0 6.1,11.2 A 3.9,3.9 0 0 0 7,19 Z";

const QPainterPath& HeroPainter::cloudPath() {
    static const QPainterPath path = svgPainterPath(cloudData);
    return path;
}

const QColor& HeroPainter::off() {
    static const QColor color(184, 176, 188);
    return color;
}

void HeroPainter::drawBody(QPainter& painter) {
    drawArtBody(painter, heroPaths());
}

void HeroPainter::drawCover(QPainter& painter) {
    drawArtCover(painter, heroPaths());
}

// The parts of the scene are independent, so a sheet at rest, a stuck one, a fed one and a
// delivered one may show together. The first three share the tray's clip, which is dropped before
// the delivered sheet gets the cover's.
void HeroPainter::drawPaper(QPainter& painter, const PaperScene& scene) {
    static const QPainterPath trayClip = clipPathOf(HeroStage::trayClip());
    static const QPainterPath coverClip = clipPathOf(HeroStage::coverClip());
    painter.save();
    painter.setClipPath(trayClip, Qt::IntersectClip);
    if (!scene.trayEmpty) {
        paperOutline(painter, quadPath(HeroStage::traySheet()), sheetFill, sheetLine, 0.6);
        painter.fillPath(quadPath(HeroStage::trayBand()), bandFill);
    }
    if (scene.stuck) {
        const auto [sheet, band] = HeroStage::stuck();
        paperOutline(painter, quadPath(sheet), movingFill, amber, 1.1);
        painter.fillPath(quadPath(band), bandFill);
    }
    if (scene.feed) {
        // Sheet and band are cut from the same placement, so the band travels with the sheet as
        // the feed goes on.
        const HeroStage::Placement at = HeroStage::inTray(1, HeroStage::fedDistance(*scene.feed));
        paperOutline(painter, quadPath(HeroStage::sheetQuad(at, 154)), movingFill, movingLine, 0.7);
        painter.fillPath(quadPath(HeroStage::sheetQuad(at, 14)), bandFill);
    }
    painter.restore();
    if (scene.out) {
        const HeroStage::Delivery d = HeroStage::delivery(*scene.out);
        painter.save();
        painter.setClipPath(coverClip, Qt::IntersectClip);
        // Multiplied, so that a fading sheet also keeps any opacity already set on the painter.
        painter.setOpacity(painter.opacity() * d.opacity);
        paperOutline(painter, quadPath(d.sheet), sheetFill, sheetLine, 0.6);
        for (const Quad& line : d.printed) {
            painter.fillPath(quadPath(line), printFill);
        }
        painter.fillPath(quadPath(d.band), bandFill);
        painter.restore();
    }
}

void HeroPainter::prepare(QSize size, double dpr) {
    if (size == size_ && dpr == dpr_) {
        return;
    }
    size_ = size;
    dpr_ = dpr;
    // Made even when nothing is cached, because `paint` needs it to blend a partly transparent
    // printer.
    layer_ = layerImage(size, dpr);
    if (!cache_) {
        return;
    }
    body_ = layerImage(size, dpr);
    cover_ = layerImage(size, dpr);
    shadow_ = layerImage(size, dpr);
    glowColor_ = QColor(); // drawn again for the new size
    for (auto [image, draw] :
         {std::pair{&body_, &HeroPainter::drawBody}, std::pair{&cover_, &HeroPainter::drawCover},
          std::pair{&shadow_, &HeroPainter::drawShadow}}) {
        QPainter p(image);
        p.setRenderHint(QPainter::Antialiasing);
        // The same fit as the live picture, so the stored images line up with the paper and lamp
        // drawn between them.
        toDesign(p, size);
        draw(p);
    }
}

// Expects `p` to be in design space already, for the paper and the lamp. `base` is the transform
// from before that step, meant for the stored images, which have the design scale drawn into them.
// Paper goes between body and cover so that the cover hides its inner end.
void HeroPainter::drawPrinter(QPainter& p, const QTransform& base, const HeroStage::Effects& e,
                              const QColor& lamp, const PaperScene& scene) {
    if (cache_) {
        drawLayerImage(p, base, body_);
    } else {
        drawBody(p);
    }
    drawPaper(p, scene);
    if (cache_) {
        drawLayerImage(p, base, cover_);
    } else {
        drawCover(p);
    }
    drawLamp(p, e, lamp);
}

void HeroPainter::paint(QPainter& painter, QSize size, double dpr, const HeroFacts& f, double t,
                        const PaperScene& scene) {
    prepare(size, dpr);
    const HeroStage::Effects e = HeroStage::effects(f.mode, t);
    painter.save();
    // Has to be taken before `toDesign`, or the stored images would be scaled twice.
    const QTransform base = painter.worldTransform();
    painter.setRenderHint(QPainter::Antialiasing);
    toDesign(painter, size);

    // The glow behind the printer and its shadow.
    const QColor glow = tint(e.glow, f.accent);
    if (cache_) {
        // The image is redrawn when the colour changes; the level, which may differ from frame to
        // frame, is applied as opacity while the image is drawn.
        if (glow != glowColor_) {
            glowColor_ = glow;
            glow_ = layerImage(size, dpr);
            QPainter gp(&glow_);
            gp.setRenderHint(QPainter::Antialiasing);
            toDesign(gp, size);
            drawGlow(gp, glow);
        }
        drawLayerImage(painter, base, glow_, e.glowLevel);
        drawLayerImage(painter, base, shadow_);
    } else {
        painter.save();
        painter.setOpacity(painter.opacity() * e.glowLevel);
        drawGlow(painter, glow);
        painter.restore();
        drawShadow(painter);
    }

    const QColor lamp = tint(e.lamp, f.accent);
    if (e.printerOpacity < 1) {
        // Composited as one layer, so the parts do not show through each other.
        layer_.fill(Qt::transparent);
        {
            QPainter lp(&layer_);
            lp.setRenderHint(QPainter::Antialiasing);
            toDesign(lp, size);
            // The layer's painter starts without a transform of its own, so the identity is the
            // right base here. The printer is drawn at full strength and faded once, as a whole.
            drawPrinter(lp, QTransform(), e, lamp, scene);
        }
        drawLayerImage(painter, base, layer_, e.printerOpacity);
    } else {
        drawPrinter(painter, base, e, lamp, scene);
    }

    // Cloud and Wi-Fi symbols exclude each other, and a remote printer gets no USB symbol.
    if (f.cloud) {
        drawCloud(painter, f, t);
    } else {
        drawWifi(painter, f, t);
    }
    if (!f.remote) {
        drawUsb(painter, f, t);
    }
    drawBadge(painter, f.mode, tint(e.badge, f.accent), e.badgeOpacity);
    painter.restore();
}

// An interval of 16 ms asks for about 62 frames a second. No tick is set, so the timer falls back
// to repainting the whole widget.
PrinterHero::PrinterHero(QWidget* parent, SecondsClock clock)
    : QWidget(parent), clock_(std::move(clock)), timer_(new FrameTimer(this, 16)) {
    setLayoutDirection(Qt::LeftToRight);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void PrinterHero::setFacts(const HeroFacts& facts) {
    // Compared before `facts_` is overwritten. The track hears of the paper just when it has
    // changed, together with the time of the change; other facts need no more than the repaint.
    const bool paperChanged = !(facts.paper == facts_.paper);
    facts_ = facts;
    if (paperChanged) {
        track_.read(facts_.paper, clock_());
    }
    update();
}

// A value stops the timer and leaves one repaint to show it; an empty one lets the animation run
// again.
void PrinterHero::setFrozen(std::optional<std::pair<double, PaperScene>> frozen) {
    frozen_ = std::move(frozen);
    timer_->setEnabled(!frozen_);
    update();
}

void PrinterHero::showEvent(QShowEvent* event) {
    // Gives the track the present paper at the moment of showing, whether or not it differs from
    // the last reading.
    track_.read(facts_.paper, clock_());
    QWidget::showEvent(event);
}

void PrinterHero::paintEvent(QPaintEvent*) {
    QPainter p(this);
    double t = 0;
    PaperScene scene;
    if (frozen_) {
        std::tie(t, scene) = *frozen_;
    } else {
        // One clock reading serves both the paper and the light effects, so the two agree within a
        // frame.
        t = clock_();
        scene = track_.at(t);
    }
    painter_.paint(p, size(), devicePixelRatioF(), facts_, t, scene);
}

} // namespace vantrel
