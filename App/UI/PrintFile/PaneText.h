// Plain-text labels of the print-a-file window: a font of the kit, a colour, one line or wrapped.
// Outside texts (file and printer names) are never read as markup.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <string>

namespace vantrel::PaneText {

QLabel* label(QWidget* parent, double size, QFont::Weight weight, const QColor& color, bool wrap = false);
// Sets the text only when it changed (a label keeps its layout otherwise).
void setText(QLabel* label, const std::string& text);
// The text upper-cased in the current language's locale.
QString upper(const std::string& text);

} // namespace vantrel::PaneText
