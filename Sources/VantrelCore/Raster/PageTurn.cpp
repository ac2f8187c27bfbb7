/*
 * Converts between page orientations and their text keys. The reverse lookup compares against
 * key() itself, so a new orientation is found only once it is in allCases too.
 */
#include "Raster/PageTurn.h"

namespace vantrel::PageTurns {

std::string_view key(PageTurn turn) {
    switch (turn) {
    case PageTurn::portrait:
        return "portrait";
    case PageTurn::landscape:
        return "landscape";
    case PageTurn::automatic:
        break;
    }
    return "";
}

std::optional<PageTurn> fromKey(std::string_view key) {
    for (PageTurn turn : allCases) {
        // Qualified because the parameter hides the function of the same name.
        if (PageTurns::key(turn) == key) {
            return turn;
        }
    }
    return std::nullopt;
}

PageTurn parse(std::optional<std::string_view> text) {
    if (text && !text->empty()) {
        if (auto turn = fromKey(*text)) {
            return *turn;
        }
    }
    return PageTurn::automatic;
}

} // namespace vantrel::PageTurns
