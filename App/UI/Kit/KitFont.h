// Fonts of the kit: sizes are given in the layout's units (one unit is one device-independent pixel),
// and every language gets the Noto families that cover its script, then Latin and symbols.
#pragma once

#include <QFont>
#include <QStringList>
#include <string_view>

namespace vantrel::KitFont {

// The system font at `size` units and `weight`, with the families of the current language.
QFont font(double size, QFont::Weight weight = QFont::Normal);
// The families, in order of preference, that draw the texts of a language code.
QStringList families(std::string_view code);

} // namespace vantrel::KitFont
