#include "Screens/TextStyles.h"

#include "Kit/Kel.h"
#include "Kit/KitFont.h"

namespace vantrel::TextStyles {

QLabel* styled(QWidget* parent, double size, QFont::Weight weight, const QColor& colour, bool wrap) {
    auto* label = new QLabel(parent);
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
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace vantrel::TextStyles
