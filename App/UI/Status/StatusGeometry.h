// The status screen's numbers and orders, without Qt: when the screen is narrow, the printer
// picture's size and inset in the narrow card, the cells of the narrow facts grid, the title colour
// of each mode, and the texts the screen derives (fact labels in upper case, page counts).
#pragma once

#include "StatusLogic/StatusModel.h"
#include "Text/Palette.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::StatusGeometry {

inline constexpr double narrowBelow = 520;
inline constexpr double pictureWidth = 248.5;
inline constexpr double pictureHeight = 142;

bool narrow(double screenWidth);

// The narrow card's picture: its width S (its height is S × 142 / 248.5), the inset on its leading
// side and the width of the frame it sits in. Never negative.
struct Picture {
    double size = 0;
    double inset = 0;
    double frame = 0;
    double height() const { return size * pictureHeight / pictureWidth; }
};
Picture narrowPicture(double cardWidth);

// The cells of the narrow facts grid, filled row by row in two columns: the first left fact (or an
// empty cell), the first right fact (or an empty cell), then the other left facts.
std::vector<std::optional<Fact>> gridCells(const std::vector<Fact>& left, const std::vector<Fact>& right);

Palette::Argb titleColor(HeroMode mode);

// The label of a fact as shown: upper case in the current language's locale.
std::string factLabel(std::string_view label);
// "1 page" or "{0} pages"; empty below 1.
std::string pagesLine(std::int64_t pages);

} // namespace vantrel::StatusGeometry
