/*
 * Holds the status screen's sums and choices as plain functions without state, so each result
 * depends on the arguments and, for the texts, on the current language.
 */
#include "Status/StatusGeometry.h"

#include "Text/Counts.h"
#include "Text/L10n.h"

#include <algorithm>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vantrel::StatusGeometry {

bool narrow(double screenWidth) {
    return screenWidth < narrowBelow;
}

Picture narrowPicture(double cardWidth) {
    const double a = cardWidth - 40;
    // A card 340 wide gives a = 300: the size is capped at 248.5 and the inset is 300 - 40 -
    // 245.02 = 14.98. At 300, a = 260: the size shrinks to about 223.1 and the inset is 0.
    const double s = std::max(0.0, std::min((a - 40) / 0.986, pictureWidth));
    const double inset = std::max(0.0, std::min(a - 40 - 0.986 * s, (a - s) / 2));
    return {s, inset, std::max({a, s, 0.0})};
}

std::vector<std::optional<Fact>> gridCells(const std::vector<Fact>& left, const std::vector<Fact>& right) {
    std::vector<std::optional<Fact>> cells;
    // Empty cells hold the first row's places, so a lone right fact stays in the right column.
    // Right facts after the first are not taken.
    cells.push_back(left.empty() ? std::nullopt : std::optional<Fact>(left.front()));
    cells.push_back(right.empty() ? std::nullopt : std::optional<Fact>(right.front()));
    for (std::size_t i = 1; i < left.size(); ++i)
        cells.emplace_back(left[i]);
    return cells;
}

Palette::Argb titleColor(HeroMode mode) {
    switch (mode) {
    case HeroMode::ready:
        return 0xFF1F7A34;
    case HeroMode::receiving:
    case HeroMode::waiting:
        return 0xFF1F558E;
    case HeroMode::printing:
        return Palette::deep;
    case HeroMode::attention:
        return Palette::amberText;
    case HeroMode::error:
        return Palette::bad;
    case HeroMode::offline:
        return 0xFF555555;
    }
    // Reached only by a value outside the listed modes.
    return 0xFF555555;
}

std::string factLabel(std::string_view label) {
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(label.data(), static_cast<int32_t>(label.size())));
    // Case rules depend on the language: Turkish turns i into a dotted capital. The text may also
    // grow, as when ß becomes SS.
    text.toUpper(icu::Locale(L10n::locale().c_str()));
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string pagesLine(std::int64_t pages) {
    if (pages < 1)
        return {};
    return Counts::pages(pages);
}

} // namespace vantrel::StatusGeometry
