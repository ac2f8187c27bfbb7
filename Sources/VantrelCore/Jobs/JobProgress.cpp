#include "Jobs/JobProgress.h"

namespace vantrel {

std::optional<PrinterCondition> JobProgress::condition() const {
    switch (hold) {
    case 2:
        return PrinterCondition::paperOut;
    case 3:
        return PrinterCondition::jam;
    case 4:
        return PrinterCondition::coverOpen;
    case 5:
        return PrinterCondition::noCartridge;
    default:
        return std::nullopt;
    }
}

} // namespace vantrel
