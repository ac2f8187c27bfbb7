// The kit's push buttons: `KelButton` (the standard button, 38 high, two looks) and `SmallButton`
// (the compact one, 30 high). Both are plain painted buttons (no platform style, no hover effect) that
// call their action when clicked; a disabled button is grey and takes no clicks.
#pragma once

#include <QAbstractButton>
#include <functional>

namespace vantrel {

class KitButton : public QAbstractButton {
public:
    struct Look {
        double fontSize;
        int insetX;
        int height;
        bool fixedHeight; // exactly `height`, else at least
        double shrinkTo;  // the smallest font scale before the text is cut (1 = never shrinks)
    };

    KitButton(const QString& text, Look look, std::function<void()> action, QWidget* parent);

    void setPrimary(bool primary);
    bool primary() const { return primary_; }
    void setMinWidth(int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The font the label is drawn with in the current width (shrunk when the text does not fit).
    QFont labelFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
    bool primary_ = false;
    int minWidth_ = 0;
};

// The standard push button: 13 semibold, insets of 18, at least 38 high and `minWidth` wide; it
// shrinks its text down to 0.7 of its size before cutting it.
class KelButton : public KitButton {
public:
    KelButton(const QString& text, bool primary, bool enabled, int minWidth, std::function<void()> action,
              QWidget* parent = nullptr);
};

// The compact button: 12 semibold, insets of 14, exactly 30 high.
class SmallButton : public KitButton {
public:
    SmallButton(const QString& text, bool enabled, std::function<void()> action, QWidget* parent = nullptr);
};

} // namespace vantrel
