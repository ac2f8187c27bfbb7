#include "Status/PrinterCondition.h"

#include "Status/BoardInfo.h"

namespace vantrel {

std::optional<PrinterCondition> printerConditionOf(const BoardInfo& b) {
    if (b.updating())
        return PrinterCondition::updating;
    switch (b.machineFault) {
    case 1:
        return PrinterCondition::serviceError;
    case 2:
        return std::nullopt;
    case 3:
        return PrinterCondition::jam;
    case 4:
        return PrinterCondition::coverOpen;
    case 5:
        return PrinterCondition::noCartridge;
    case 6:
        return PrinterCondition::paperOut;
    case 7:
        return PrinterCondition::paperReloaded;
    case 8:
        return PrinterCondition::warming;
    case 9:
        return PrinterCondition::unsupported;
    default:
        break;
    }
    if (b.ready)
        return PrinterCondition::ready;
    // Not ready and no job: still getting ready.
    return b.jobPhase == 0 ? PrinterCondition::warming : PrinterCondition::printing;
}

} // namespace vantrel
