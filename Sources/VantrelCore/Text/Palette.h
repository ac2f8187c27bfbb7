// The app's twenty colours as 0xAARRGGBB values (sRGB), for code that decides colours without Qt:
// view models and the remote texts answer these, the UI kit turns them into QColors (`Kel`).
#pragma once

#include <cstdint>

namespace vantrel::Palette {

using Argb = std::uint32_t;

inline constexpr Argb purple = 0xFF93278F;
inline constexpr Argb deep = 0xFF5E185B;
inline constexpr Argb wash = 0xFFF5EAF5;
inline constexpr Argb tint = 0xFFF7F2F7;
inline constexpr Argb ink = 0xFF1A1A1A;
inline constexpr Argb ink2 = 0xFF1F1F1F;
inline constexpr Argb muted = 0xFF6B6B6B;
inline constexpr Argb mutedRow = 0xFF777777;
inline constexpr Argb line = 0xFFE6E0E8;
inline constexpr Argb tab = 0xFFF0F0F0;
inline constexpr Argb tabText = 0xFF3A3A3A;
inline constexpr Argb good = 0xFF2E9E44;
inline constexpr Argb info = 0xFF2B6CB0;
inline constexpr Argb busy = 0xFFE88A1A;
inline constexpr Argb bad = 0xFFC0392B;
inline constexpr Argb gray = 0xFF8E8E93;
inline constexpr Argb amberText = 0xFF9A5B06;
inline constexpr Argb cardLine = 0x4893278F; // purple at 72/255
inline constexpr Argb factLabel = 0xFF8A808C;
inline constexpr Argb factValue = 0xFF2A2A2A;

// The greys of disabled controls and empty boxes.
inline constexpr Argb disabledText = 0xFF888888;
inline constexpr Argb disabledFill = 0xFFEAEAEA;
inline constexpr Argb disabledBorder = 0xFFC0C0C0;

} // namespace vantrel::Palette
