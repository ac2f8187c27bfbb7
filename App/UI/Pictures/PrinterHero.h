// The animated printer at the top of the status screen: its glow, lamp, paper moving through it, link
// and USB marks and the status badge, painted with QPainter from `HeroStage` (App/Art).
//
// Every blink, pulse and slide is a function of the frame time, which comes from an injected clock (the
// wall clock in seconds unless a test gives its own). The frame timer (about 60 a second) runs only
// while the picture is on screen: it stops when the widget is hidden (a tab change, the window hidden to
// the tray), when the window is minimised or no longer exposed, and starts again when it shows; a frozen
// picture has no timer. The body and the cover are drawn once per size and device pixel ratio into
// images; a frame draws only what moves between and over them. The picture is never mirrored.
#pragma once

#include "Art/HeroStage.h"
#include "Pictures/ArtPaths.h"
#include "Pictures/FrameTimer.h"
#include "Raster/PaperTrack.h"

#include <QImage>
#include <QWidget>
#include <optional>
#include <utility>

namespace vantrel {

// What the status screen tells the picture.
struct HeroFacts {
    HeroMode mode = HeroMode::offline;
    QColor accent;
    bool wifi = false;
    bool wifiFlow = false;
    bool usb = false;
    bool usbFlow = false;
    bool cloud = false;  // the cloud badge in place of the Wi-Fi mark
    bool remote = false; // reached through the relay: no USB mark
    PaperReading paper;
};

// Paints whole frames; keeps the static layers (glow in its colour, shadow, body, cover) of the last size
// and device pixel ratio.
class HeroPainter {
public:
    // With `cacheLayers` false every frame draws every layer (for comparison).
    explicit HeroPainter(bool cacheLayers = true) : cache_(cacheLayers) {}

    // Draws the picture for time t into `painter`, whose device is `size` (device-independent) at `dpr`.
    void paint(QPainter& painter, QSize size, double dpr, const HeroFacts& facts, double t,
               const PaperScene& scene);

    static const QColor& off();
    // The cloud badge's path data and its path (in the badge's own 24-unit frame).
    static const char* const cloudData;
    static const QPainterPath& cloudPath();
    static void drawBody(QPainter& painter);
    static void drawPaper(QPainter& painter, const PaperScene& scene);
    static void drawCover(QPainter& painter);
    static void drawGlow(QPainter& painter, const QColor& glow);
    static void drawShadow(QPainter& painter);

private:
    void prepare(QSize size, double dpr);
    void drawPrinter(QPainter& painter, const QTransform& base, const HeroStage::Effects& e,
                     const QColor& lamp, const PaperScene& scene);

    bool cache_;
    QSize size_;
    double dpr_ = 0;
    QImage body_;
    QImage cover_;
    QImage shadow_;
    QImage glow_;
    QColor glowColor_; // the colour `glow_` holds; invalid: none yet
    QImage layer_;
};

class PrinterHero : public QWidget {
public:
    explicit PrinterHero(QWidget* parent = nullptr, SecondsClock clock = wallSeconds);

    // New facts; a changed paper reading is given to the paper track at the current time.
    void setFacts(const HeroFacts& facts);
    const HeroFacts& facts() const { return facts_; }
    // A still picture at that time and scene, without a timer; none: animate.
    void setFrozen(std::optional<std::pair<double, PaperScene>> frozen);

    bool frameTimerActive() const { return timer_->active(); }
    int frameInterval() const { return timer_->interval(); }

    QSize sizeHint() const override { return {560, 320}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    SecondsClock clock_;
    HeroFacts facts_;
    std::optional<std::pair<double, PaperScene>> frozen_;
    PaperTrack track_;
    HeroPainter painter_;
    FrameTimer* timer_;
};

} // namespace vantrel
