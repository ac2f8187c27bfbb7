// The turn guide's picture: the printer with its cover and front tray open, five sheets carried from
// the cover into the tray, the hand that holds them and the finger that presses the key, for one
// moment t of the 9.6-second loop (`DuplexStageArt`, App/Art).
//
// A frame is drawn into one offscreen image and composited at the fade's opacity, so overlapping parts
// never show through each other. The body and the cover are drawn once per size and device pixel ratio;
// the hand and finger drawings (our own SVGs, rendered with QtSvg) once per device pixel ratio.
#pragma once

#include <QImage>
#include <QWidget>

namespace vantrel {

class DuplexPainter {
public:
    explicit DuplexPainter(bool cacheLayers = true) : cache_(cacheLayers) {}

    // Draws the picture at t into `painter`, whose device is `size` (device-independent) at `dpr`; the
    // picture fills the width at 460 : 330.
    void paint(QPainter& painter, QSize size, double dpr, double t);

    static void drawBody(QPainter& painter);
    static void drawCover(QPainter& painter);
    static void drawKey(QPainter& painter, double t);

private:
    void prepare(QSize size, double dpr);
    void drawFrame(QPainter& painter, const QTransform& base, double t);

    bool cache_;
    QSize size_;
    double dpr_ = 0;
    QImage layer_;
    QImage body_;
    QImage cover_;
    QImage hand_;
    QImage point_;
};

class DuplexStage : public QWidget {
public:
    explicit DuplexStage(QWidget* parent = nullptr);

    void setTime(double t);
    double time() const { return t_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width * 330 / 460; }
    QSize sizeHint() const override { return {394, 283}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double t_ = 0;
    DuplexPainter painter_;
};

} // namespace vantrel
