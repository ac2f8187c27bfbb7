/*
 * Picks one condition by precedence: update, fault, ready flag, then job phase.
 */
#include "Status/PrinterCondition.h"

#include "Status/BoardInfo.h"
#include "Status/PrinterFault.h"

namespace vantrel {

std::optional<PrinterCondition> printerConditionOf(const BoardInfo& b) {
    if (b.updating())
        return PrinterCondition::updating;
    // `noPath` has a meaning but no condition; returning that empty value here keeps the ready
    // flag from being consulted.
    if (const auto meaning = meaningOf(b.machineFault))
        return meaning->condition;
    if (b.ready)
        return PrinterCondition::ready;
    // Not ready and no job: still getting ready.
    return b.jobPhase == BoardJobPhase::idle ? PrinterCondition::warming : PrinterCondition::printing;
}

} // namespace vantrel
