// Colours as plain values (0xAARRGGBB, sRGB), so the status logic can choose them
// without a drawing library; the widgets turn them into their own colour type.
#pragma once

#include <cstdint>

namespace vantrel {

struct Color {
    std::uint32_t argb = 0xFF000000;

    // 0xAARRGGBB: the alpha byte counts, so 0x00888888 is fully transparent.
    static constexpr Color hex(std::uint32_t value) { return Color{value}; }
    constexpr std::uint8_t alpha() const { return static_cast<std::uint8_t>(argb >> 24); }
    constexpr std::uint8_t red() const { return static_cast<std::uint8_t>(argb >> 16); }
    constexpr std::uint8_t green() const { return static_cast<std::uint8_t>(argb >> 8); }
    constexpr std::uint8_t blue() const { return static_cast<std::uint8_t>(argb); }

    friend constexpr bool operator==(Color, Color) = default;
};

// The app's palette.
namespace Kel {
inline constexpr Color purple = Color::hex(0xFF93278F);
inline constexpr Color deep = Color::hex(0xFF5E185B);
inline constexpr Color wash = Color::hex(0xFFF5EAF5);
inline constexpr Color tint = Color::hex(0xFFF7F2F7);
inline constexpr Color ink = Color::hex(0xFF1A1A1A);
inline constexpr Color ink2 = Color::hex(0xFF1F1F1F);
inline constexpr Color muted = Color::hex(0xFF6B6B6B);
inline constexpr Color mutedRow = Color::hex(0xFF777777);
inline constexpr Color line = Color::hex(0xFFE6E0E8);
inline constexpr Color tab = Color::hex(0xFFF0F0F0);
inline constexpr Color tabText = Color::hex(0xFF3A3A3A);
inline constexpr Color good = Color::hex(0xFF2E9E44);
inline constexpr Color info = Color::hex(0xFF2B6CB0);
inline constexpr Color busy = Color::hex(0xFFE88A1A);
inline constexpr Color bad = Color::hex(0xFFC0392B);
inline constexpr Color gray = Color::hex(0xFF8E8E93);
inline constexpr Color amberText = Color::hex(0xFF9A5B06);
inline constexpr Color cardLine = Color::hex(0x4893278F); // purple at 72/255
inline constexpr Color factLabel = Color::hex(0xFF8A808C);
inline constexpr Color factValue = Color::hex(0xFF2A2A2A);
} // namespace Kel

} // namespace vantrel
