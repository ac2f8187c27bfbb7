/*
 * Turns the palette's packed numbers into shared QColor objects and builds the scroll bar style
 * sheet from three more colours given here. The first call of a palette accessor goes through
 * colorFromHex, and later calls hand out the same object by reference. Both scroll bar setters
 * install the sheet from scrollBarSheet, one on the whole application and one on the two bars of a
 * single area.
 */
#include "Kit/Kel.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPalette>
#include <QScrollBar>
#include <QWidget>

namespace vantrel::Kel {

QColor colorFromHex(std::uint32_t argb) {
    // QRgb has the same layout with alpha in the top byte; fromRgba keeps that byte, where fromRgb
    // would make the colour opaque.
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
    // Changes a copy of the palette so the other roles stay; setColor without a group covers the
    // active, inactive and disabled states alike.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QColor scrollHandle() {
    return colorFromHex(0xFFB4A7B6);
}

QColor scrollTrack() {
    return colorFromHex(0xFFF1EDF1);
}

QString scrollBarSheet() {
    // name() gives #rrggbb without alpha, so the colours used here have to be opaque.
    return QStringLiteral(
               "QScrollBar:vertical { background: %1; width: 10px; margin: 2px 1px; border: none;"
               " border-radius: 4px; }"
               "QScrollBar:horizontal { background: %1; height: 10px; margin: 1px 2px; border: none;"
               " border-radius: 4px; }"
               "QScrollBar::handle { background: %2; border-radius: 4px; }"
               "QScrollBar::handle:vertical { min-height: 24px; }"
               "QScrollBar::handle:horizontal { min-width: 24px; }"
               "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %3; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        .arg(scrollTrack().name(), scrollHandle().name(), colorFromHex(0xFF93869A).name());
}

void styleAppScrollBars() {
    // Replaces the whole application sheet, so qApp must exist and a sheet set earlier is lost.
    qApp->setStyleSheet(scrollBarSheet());
}

void styleScrollBars(QAbstractScrollArea* area) {
    const QString sheet = scrollBarSheet();
    // Set on the bars themselves, so these rules outrank conflicting ones from the area or the
    // application.
    area->verticalScrollBar()->setStyleSheet(sheet);
    area->horizontalScrollBar()->setStyleSheet(sheet);
}

} // namespace vantrel::Kel
