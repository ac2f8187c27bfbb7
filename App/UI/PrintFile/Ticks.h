// The round tick marks of the print-a-file window: `Tick` (22 x 22, a printer row's tick: a purple
// disc with a white check, or a thin grey-mauve ring) and `PageTick` (a page that prints: a white
// check on purple; left out: a white dash on grey; clickable on its disc).
#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>

namespace vantrel {

namespace Ticks {
// The check of a mark `side` wide, in units of a 22-point mark.
void drawCheck(QPainter& p, const QRectF& box);
void drawTick(QPainter& p, const QRectF& box, bool on);
void drawPageTick(QPainter& p, const QRectF& box, bool on);
} // namespace Ticks

class Tick : public QWidget {
public:
    explicit Tick(bool on, QWidget* parent = nullptr);
    void setOn(bool on);
    bool on() const { return on_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_;
};

class PageTick : public QAbstractButton {
public:
    PageTick(int size, std::function<void()> action, QWidget* parent = nullptr);
    void setOn(bool on);
    bool on() const { return on_; }
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    int size_;
    bool on_ = true;
};

} // namespace vantrel
