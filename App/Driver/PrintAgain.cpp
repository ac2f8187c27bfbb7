// The driver's "print again" of a finished job: on its own printer when that can be reached,
// otherwise the caller offers the kept document to another printer.
#include "Base/Ascii.h"
#include "Driver/Driver.h"

#include <algorithm>

namespace vantrel {

bool Driver::printAgain(const std::string& id) {
    auto job = store_->get(id);
    if (!job)
        return false;
    const std::string serial = asciiUpper(job->printerSerial());
    const auto cable = hooks_.cableSerials();
    const bool onCable = std::any_of(cable.begin(), cable.end(),
                                     [&](const std::string& on) { return asciiUpper(on) == serial; });
    const bool chosenAndSeen = asciiUpper(chosenSerial()) == serial && board().has_value();
    const bool outOfReach = serial.size() == 12 && !directory_->net(serial) && !onCable && !chosenAndSeen;
    const auto doc = job->doc();
    if (outOfReach && doc && doc->exists())
        return true;
    retry(id);
    return false;
}

} // namespace vantrel
