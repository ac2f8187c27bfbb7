#include "Jobs/JobProgress.h"

#include "Status/PrinterFault.h"

namespace vantrel {

std::optional<PrinterCondition> JobProgress::condition() const {
    const auto meaning = meaningOf(faultOfHold(hold));
    return meaning ? meaning->condition : std::nullopt;
}

} // namespace vantrel
