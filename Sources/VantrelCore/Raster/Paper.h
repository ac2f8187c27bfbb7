// The paper sizes the printer takes, by their keys ("A4", "Letter" ...), in points.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel {

enum class Paper { a4, a5, a6, b5, letter };

namespace Papers {

inline constexpr std::array<Paper, 5> allCases{Paper::a4, Paper::a5, Paper::a6, Paper::b5, Paper::letter};

// The key, also the paper's JSON form: "A4", "A5", "A6", "B5", "Letter".
std::string_view key(Paper paper);
// The paper of a key, compared exactly; nothing for any other text.
std::optional<Paper> fromKey(std::string_view key);

// Portrait size in points.
double widthPt(Paper paper);
double heightPt(Paper paper);

// Size in pixels at `dpi`: max(1, the size in inches times dpi, rounded halves to even).
std::int64_t widthPx(Paper paper, double dpi);
std::int64_t heightPx(Paper paper, double dpi);

} // namespace Papers

} // namespace vantrel
