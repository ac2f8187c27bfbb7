/*
 * Keeps a slider value of its own, value_, beside Qt's, because Qt clamps its value to the range
 * and this one may lie outside. Mouse, keyboard and accessible changes go through moveTo, which
 * calls setValue and then moved_. Changes Qt makes itself, such as wheel steps, arrive in
 * sliderChange and are copied back into value_. Painting and hit testing share one linear scale
 * between steps and pixels.
 */
#include "Kit/TickSlider.h"

#include "Kit/Kel.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

// trackWidth takes off 12, twice this inset, so the two have to change together.
constexpr double inset = 6;

// The slider as one accessible element with a value and the increment and decrement actions.
class AccessibleTickSlider final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleTickSlider(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Slider) {
        addControllingSignal(QStringLiteral("valueChanged(int)"));
    }
    // The cast holds because accessibleFactory creates this object only for a TickSlider.
    TickSlider* slider() const { return static_cast<TickSlider*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast moves the pointer to the second base; a plain this as void* would point at the
        // wrong part of the object.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return QString::number(slider()->value());
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return {QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()};
    }
    void doAction(const QString& name) override {
        if (name == QAccessibleActionInterface::increaseAction())
            slider()->increment();
        else if (name == QAccessibleActionInterface::decreaseAction())
            slider()->decrement();
    }
    QVariant currentValue() const override { return slider()->value(); }
    // Counts as the person's change: the value is clamped and moved_ runs if it differs.
    void setCurrentValue(const QVariant& value) override { slider()->moveWithin(value.toInt()); }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return 1; }
};

QAccessibleInterface* accessibleFactory(const QString&, QObject* object) {
    // TickSlider declares no Q_OBJECT, so its meta-object names the Qt base; dynamic_cast is what
    // tells it apart. Null lets Qt try other factories.
    if (auto* slider = dynamic_cast<TickSlider*>(object))
        return new AccessibleTickSlider(slider);
    return nullptr;
}

} // namespace

TickSlider::TickSlider(int min, int max, int value, std::function<void()> moved, QWidget* parent)
    : QAbstractSlider(parent), moved_(std::move(moved)) {
    // A static local, so the factory is installed once, by the first slider made.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("tickSlider"));
    setOrientation(Qt::Horizontal);
    // Keeps the range at least one step wide, so the span that thumbX and paintEvent divide by is
    // never zero: 3 to 3 becomes 3 to 4.
    setRange(min, std::max(min + 1, max));
    value_ = value;
    {
        const QSignalBlocker quiet(this);
        QAbstractSlider::setValue(value);
    }
    setSingleStep(1);
    setPageStep(1);
    setFixedHeight(28);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TickSlider::setValue(int value) {
    if (value == value_)
        return;
    // Set before Qt's value, because the call below reaches sliderChange, which compares the two.
    // With a range of -5 to 5, setValue(8) stores 8 here and 5 in Qt; 5 equals the clamped 8, so
    // it is not taken for a change by Qt and moved_ stays quiet.
    value_ = value;
    {
        // Qt's own value stays inside the range (its wheel steps start from there).
        const QSignalBlocker quiet(this);
        // The blocker holds back Qt's valueChanged with the clamped number; the signal below
        // carries the real one.
        QAbstractSlider::setValue(value);
    }
    // Needed because Qt sees no change between two values beyond the same end, such as 8 and 9.
    update();
    Q_EMIT valueChanged(value_);
}

void TickSlider::sliderChange(SliderChange change) {
    // Qt changed its value by itself (a wheel step, a page step, one of its key actions): that is
    // the value now, and the person's change like any other.
    const bool byQt =
        change == SliderValueChange && QAbstractSlider::value() != std::clamp(value_, minimum(), maximum());
    // If value_ is 8 and a wheel step takes Qt from 5 to 4, then 4 differs from the clamped 5 and
    // value_ becomes 4.
    if (byQt)
        value_ = QAbstractSlider::value();
    QAbstractSlider::sliderChange(change);
    if (byQt && moved_)
        moved_();
}

// At a width of 232 the track is 220, so 0 in -5 to 5 stands at 6 + 220 * 5 / 10 = 116, and 8 at
// 292, past the track's end at 226.
double TickSlider::thumbX(int value) const {
    const double span = maximum() - minimum();
    return inset + trackWidth() * (value - minimum()) / span;
}

int TickSlider::stepAt(double x) const {
    const double span = maximum() - minimum();
    double f = x - inset;
    // Skips the division when the track has almost no width, where it could be by zero or a
    // negative number.
    if (trackWidth() > 1)
        f /= trackWidth();
    // A press beyond either end goes to the end step. At a width of 232 and a range of -5 to 5, x
    // = 130 gives 124 / 220 = 0.564, then 5.64, rounded to 6, which is step 1.
    f = std::clamp(f, 0.0, 1.0);
    return minimum() + static_cast<int>(std::round(span * f)); // halves away from zero
}

void TickSlider::moveTo(int next) {
    // A drag inside the same step ends here, so moved_ is not called for every pixel.
    if (next == value())
        return;
    // Comes first, so value() is already new and valueChanged has been emitted when moved_ runs.
    setValue(next);
    if (moved_)
        moved_();
}

void TickSlider::moveWithin(int value) {
    moveTo(std::clamp(value, minimum(), maximum()));
}

bool TickSlider::increment() {
    if (value() >= maximum())
        return false;
    moveTo(value() + 1);
    return true;
}

bool TickSlider::decrement() {
    if (value() <= minimum())
        return false;
    moveTo(value() - 1);
    return true;
}

void TickSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        moveTo(stepAt(event->position().x()));
}

void TickSlider::mouseMoveEvent(QMouseEvent* event) {
    // A move event carries no button of its own, so the held buttons are tested instead.
    if (event->buttons() & Qt::LeftButton)
        moveTo(stepAt(event->position().x()));
}

void TickSlider::keyPressEvent(QKeyEvent* event) {
    // The steps run left to right in every language, as the ticks are drawn.
    switch (event->key()) {
    case Qt::Key_Right:
        increment();
        break;
    case Qt::Key_Left:
        decrement();
        break;
    case Qt::Key_Up:
    case Qt::Key_PageUp:
        increment();
        break;
    case Qt::Key_Down:
    case Qt::Key_PageDown:
        decrement();
        break;
    case Qt::Key_Home:
        moveTo(minimum());
        break;
    case Qt::Key_End:
        moveTo(maximum());
        break;
    default:
        // Qt's handler decides whether other keys are accepted, hence the return before accept.
        QAbstractSlider::keyPressEvent(event);
        return;
    }
    // Also reached when the value is already at an end, so the key does not travel on to the
    // parent.
    event->accept();
}

void TickSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = trackWidth();
    const double span = maximum() - minimum();

    QPainterPath track;
    track.addRoundedRect(QRectF(inset, 8, w, 4), 1, 1);
    p.fillPath(track, Kel::colorFromHex(0xFFE7EAEA));
    p.setPen(QPen(Kel::colorFromHex(0xFFD6D6D6), 1));
    p.drawPath(track);

    p.setPen(QPen(QColor(196, 196, 196), 1));
    for (int i = 0; i <= static_cast<int>(span); ++i) {
        // The same formula as thumbX with i = value - minimum, so the thumb's point meets its
        // tick.
        const double x = inset + i * w / span;
        p.drawLine(QPointF(x, 18), QPointF(x, 22));
    }

    const double x = thumbX(value());
    QPainterPath thumb;
    // Half the width, 5.5, plus half the 1 wide outline makes 6, the inset, so at either end step
    // the thumb just stays inside the widget.
    thumb.moveTo(x - 5.5, 1);
    thumb.lineTo(x + 5.5, 1);
    thumb.lineTo(x + 5.5, 14);
    thumb.lineTo(x, 19);
    thumb.lineTo(x - 5.5, 14);
    thumb.closeSubpath();
    p.fillPath(thumb, Kel::colorFromHex(0xFFF0F0F0));
    p.setPen(QPen(hasFocus() ? Kel::purple() : Kel::colorFromHex(0xFFACACAC), 1));
    p.drawPath(thumb);
}

} // namespace vantrel
