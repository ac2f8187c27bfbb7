// The text styles of the settings and about screens: plain-text labels in the kit's fonts.
// `body` 14 regular ink, `h1` 15 semibold deep, `muted` 12.5 regular muted; `styled` any other.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>

namespace vantrel::TextStyles {

QLabel* styled(QWidget* parent, double size, QFont::Weight weight, const QColor& colour, bool wrap = true);
QLabel* body(QWidget* parent);
QLabel* h1(QWidget* parent);
QLabel* muted(QWidget* parent);
void setColour(QLabel* label, const QColor& colour);

} // namespace vantrel::TextStyles
