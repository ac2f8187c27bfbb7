/*
 * Picks a label in order of preference, with the serial as last resort, so only an empty serial
 * can give an empty label.
 */
#include "Discovery/KnownPrinter.h"

#include "Status/BoardInfo.h"

namespace vantrel {

std::string KnownPrinter::displayName(const std::string& serial) const {
    if (!name.empty())
        return name;
    if (std::string shortHost = BoardInfo::shortHost(host); !shortHost.empty())
        return shortHost;
    return serial;
}

} // namespace vantrel
