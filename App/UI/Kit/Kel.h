// The app's palette as Qt colours, a colour from a 0xAARRGGBB value, and a widget's text colour.
#pragma once

#include "Text/Palette.h"

#include <QColor>
#include <QString>
#include <cstdint>
#include <string>

class QAbstractScrollArea;
class QWidget;

namespace vantrel {

// A text of ours (UTF-8) as Qt's.
inline QString q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace vantrel

namespace vantrel::Kel {

// Red bits 16-23, green 8-15, blue 0-7, opacity 24-31, in sRGB: 0xFF888888 is opaque mid grey, and the
// same grey without its alpha byte is fully transparent.
QColor colorFromHex(std::uint32_t argb);

const QColor& purple();
const QColor& deep();
const QColor& wash();
const QColor& tint();
const QColor& ink();
const QColor& ink2();
const QColor& muted();
const QColor& mutedRow();
const QColor& line();
const QColor& tab();
const QColor& tabText();
const QColor& good();
const QColor& info();
const QColor& busy();
const QColor& bad();
const QColor& gray();
const QColor& amberText();
const QColor& cardLine();
const QColor& factLabel();
const QColor& factValue();

// Sets the colour `widget` draws its text in (its palette's window text).
void setTextColor(QWidget* widget, const QColor& color);

// The app's scroll bars: a slim mauve grey handle, darker than its pale track, so the bar reads the
// right way round (the style's own draws a near-white handle on a grey track). `scrollBarSheet` is
// the style sheet that draws them; `styleAppScrollBars` sets it on the application, so every scroll
// bar of every window has it, and `styleScrollBars` gives both bars of one `area` these colours.
QColor scrollHandle();
QColor scrollTrack();
QString scrollBarSheet();
void styleAppScrollBars();
void styleScrollBars(QAbstractScrollArea* area);

} // namespace vantrel::Kel
