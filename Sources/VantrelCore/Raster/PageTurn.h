// The orientation the user chooses for a document's pages.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vantrel {

enum class PageTurn {
    automatic, // key "": each page stands upright on the sheet
    portrait,  // key "portrait": never turned
    landscape, // key "landscape": always turned a quarter turn
};

namespace PageTurns {

inline constexpr std::array<PageTurn, 3> allCases{PageTurn::automatic, PageTurn::portrait,
                                                  PageTurn::landscape};

// "", "portrait" or "landscape".
std::string_view key(PageTurn turn);
// Exactly one of the three keys; nothing for any other text.
std::optional<PageTurn> fromKey(std::string_view key);
// "portrait" and "landscape" give their turn; anything else, absent included, `automatic`.
PageTurn parse(std::optional<std::string_view> text);

} // namespace PageTurns

} // namespace vantrel
