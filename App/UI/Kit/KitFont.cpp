/*
 * Builds fonts for the language that is current at the moment of the call, so a caller that asks
 * again after a language change gets the new families.
 */
#include "Kit/KitFont.h"

#include "Text/L10n.h"

#include <cmath>

namespace vantrel::KitFont {

QStringList families(std::string_view code) {
    QStringList list;
    if (code == "zh")
        list << "Noto Sans CJK SC";
    else if (code == "my")
        list << "Noto Sans Myanmar";
    else if (code == "hi")
        list << "Noto Sans Devanagari";
    else if (code == "ar")
        list << "Noto Sans Arabic";
    else if (code == "th")
        list << "Noto Sans Thai";
    else if (code == "lo")
        list << "Noto Sans Lao";
    else if (code == "km")
        list << "Noto Sans Khmer";
    // Added for every code, after the script's own family; an unlisted code gets only these, and
    // codes are compared whole.
    list << "Noto Sans"
         << "Noto Sans Symbols2"
         << "Noto Sans Symbols"
         << "Noto Sans Math";
    return list;
}

QFont font(double size, QFont::Weight weight) {
    QFont f;
    f.setFamilies(families(L10n::shared().code()));
    // Half units round up (11.5 draws at 12): Qt sizes pixel fonts in whole pixels.
    f.setPixelSize(std::max(1, static_cast<int>(std::floor(size + 0.5))));
    f.setWeight(weight);
    return f;
}

} // namespace vantrel::KitFont
