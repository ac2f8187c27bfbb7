#include "Kit/Kel.h"

#include <QPalette>
#include <QWidget>

namespace vantrel::Kel {

QColor colorFromHex(std::uint32_t argb) {
    return QColor::fromRgba(static_cast<QRgb>(argb));
}

// Each colour is made once, on first use, and then shared.
#define VANTREL_KEL_COLOR(name)                                                                              \
    const QColor& name() {                                                                                   \
        static const QColor color = colorFromHex(Palette::name);                                             \
        return color;                                                                                        \
    }

VANTREL_KEL_COLOR(purple)
VANTREL_KEL_COLOR(deep)
VANTREL_KEL_COLOR(wash)
VANTREL_KEL_COLOR(tint)
VANTREL_KEL_COLOR(ink)
VANTREL_KEL_COLOR(ink2)
VANTREL_KEL_COLOR(muted)
VANTREL_KEL_COLOR(mutedRow)
VANTREL_KEL_COLOR(line)
VANTREL_KEL_COLOR(tab)
VANTREL_KEL_COLOR(tabText)
VANTREL_KEL_COLOR(good)
VANTREL_KEL_COLOR(info)
VANTREL_KEL_COLOR(busy)
VANTREL_KEL_COLOR(bad)
VANTREL_KEL_COLOR(gray)
VANTREL_KEL_COLOR(amberText)
VANTREL_KEL_COLOR(cardLine)
VANTREL_KEL_COLOR(factLabel)
VANTREL_KEL_COLOR(factValue)

#undef VANTREL_KEL_COLOR

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace vantrel::Kel
