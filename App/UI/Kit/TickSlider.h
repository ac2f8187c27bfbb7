// A slider over whole steps (print darkness -5 ... 5): a flat track, one tick a step under it and a
// pentagon thumb that points down at the current tick. It takes the width it is given and is 28
// high. A press or drag snaps to the nearest step (halves away from the start); the keyboard's
// arrows, Page Up/Down, Home and End, a wheel step over it, and the accessible increment and
// decrement step one at a time within the range; an assistive tool may also set a value within it.
// `moved` is called once after each change the slider itself makes, whichever of these made it;
// never for `setValue`.
//
// A value set from outside the range is kept and drawn where the formula puts it, beyond the
// track's ends; the slider does not correct it (`value()` and the accessible value answer it). A
// press, drag or step brings it back into the range.
//
// Geometry: inset 6 on each side, track w = width - 12 from y 8 to 12, tick i at x = 6 + i w / span
// from y 18 to 22, the thumb's point at x = 6 + w (value - min) / span, y 19.
#pragma once

#include <QAbstractSlider>
#include <functional>

namespace vantrel {

class TickSlider : public QAbstractSlider {
public:
    TickSlider(int min, int max, int value, std::function<void()> moved = {}, QWidget* parent = nullptr);

    // The value as it was set, also outside the range (these hide QAbstractSlider's, which
    // clamp); a change emits valueChanged with it.
    int value() const { return value_; }
    void setValue(int value);

    // Where the thumb's point stands for `value` (drawn there even outside the range).
    double thumbX(int value) const;
    // The step a press at x goes to.
    int stepAt(double x) const;
    // One step up or down within the range, as the accessible actions do; false at the end.
    bool increment();
    bool decrement();
    // Goes to `value` brought within the range, as the person's own change (`moved` follows a
    // change), as an assistive tool's value does.
    void moveWithin(int value);

    QSize sizeHint() const override { return {232, 28}; }
    QSize minimumSizeHint() const override { return {60, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void sliderChange(SliderChange change) override;

private:
    double trackWidth() const { return width() - 12.0; }
    void moveTo(int value);

    std::function<void()> moved_;
    int value_ = 0;
};

} // namespace vantrel
