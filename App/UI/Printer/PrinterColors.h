// The Printer tab's own colours, kept apart from the palette's: `ink` for names, values and strong
// text (lighter than the palette's), the Wi-Fi and USB chips of the picker, `grey` for the cards'
// secondary values, and the fills of the picker's rows. 0xAARRGGBB, sRGB, opaque.
#pragma once

#include "Text/Palette.h"

namespace vantrel::PrinterColor {

inline constexpr Palette::Argb ink = 0xFF2A2A2A;
inline constexpr Palette::Argb chipWifi = 0xFF2B6CB0;
inline constexpr Palette::Argb chipUsb = 0xFF93278F;
inline constexpr Palette::Argb grey = 0xFF8A808C;
// The chosen row of the picker, and the icon tile of a row that is not chosen.
inline constexpr Palette::Argb chosenRow = 0xFFF6ECF6;
inline constexpr Palette::Argb rowTile = 0xFFEFE6F0;
// Two lit signal bars.
inline constexpr Palette::Argb twoBars = 0xFF8AA82E;
// The placeholder card shown while no printer is chosen.
inline constexpr Palette::Argb placeholderIcon = 0xFFC9BCCB;
inline constexpr Palette::Argb placeholderText = 0xFFA79AA9;

} // namespace vantrel::PrinterColor
