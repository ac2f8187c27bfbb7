/*
 * Translates a report's numeric hold class into a heading key and a printer condition; a class
 * outside 2 to 5 leaves the heading to lineKey.
 */
#include "Jobs/JobProgress.h"

#include "Status/PrinterFault.h"

namespace vantrel {

std::optional<std::string> JobProgress::stateKey() const {
    switch (hold) {
    case 2:
        return "state.paper";
    case 3:
        return "state.jam";
    case 4:
        return "state.door";
    case 5:
        return "state.toner";
    default:
        return lineKey;
    }
}

std::optional<PrinterCondition> JobProgress::condition() const {
    const auto meaning = meaningOf(faultOfHold(hold));
    return meaning ? meaning->condition : std::nullopt;
}

} // namespace vantrel
