#include "Screens/TextStyles.h"

#include "Kit/Kel.h"
#include "Kit/KitFont.h"

#include <QEvent>

namespace vantrel::TextStyles {

namespace {

// A wrapping label that keeps a few pixels free at the end of its lines. Right to left, Qt counts a
// line's trailing space at its visual right when it aligns the line, so a line that just fits is
// drawn that much past the label's left edge and cut; the free pixels take it.
class WrapLabel : public QLabel {
public:
    explicit WrapLabel(QWidget* parent) : QLabel(parent) { place(); }

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::LayoutDirectionChange)
            place();
        QLabel::changeEvent(event);
    }

private:
    static constexpr int slack = 6;
    void place() {
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        setContentsMargins(rtl ? slack : 0, 0, rtl ? 0 : slack, 0);
    }
};

} // namespace

QLabel* styled(QWidget* parent, double size, QFont::Weight weight, const QColor& colour, bool wrap) {
    QLabel* label = wrap ? new WrapLabel(parent) : new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(KitFont::font(size, weight));
    label->setWordWrap(wrap);
    setColour(label, colour);
    return label;
}

QLabel* body(QWidget* parent) {
    return styled(parent, 14, QFont::Normal, Kel::ink());
}

QLabel* h1(QWidget* parent) {
    return styled(parent, 15, QFont::DemiBold, Kel::deep());
}

QLabel* muted(QWidget* parent) {
    return styled(parent, 12.5, QFont::Normal, Kel::muted());
}

void setColour(QLabel* label, const QColor& colour) {
    Kel::setTextColor(label, colour);
}

} // namespace vantrel::TextStyles
