// The short condition of a printer on the USB cable, from its status record or,
// while a USB job runs, from the job's progress.
#pragma once

#include <optional>

namespace vantrel {

struct BoardInfo;

enum class PrinterCondition {
    ready,
    printing,
    warming,
    paperOut,
    paperReloaded, // paper was loaded and the printer resumes
    jam,
    coverOpen,
    noCartridge,
    serviceError,
    updating,    // firmware update running
    unsupported, // model not supported by its firmware
};

// Nothing when the printer has no condition to show (its engine does not answer).
std::optional<PrinterCondition> printerConditionOf(const BoardInfo& board);

} // namespace vantrel
