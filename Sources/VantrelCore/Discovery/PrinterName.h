// Names under which printers are listed.
#pragma once

#include <string>

namespace vantrel {

namespace PrinterName {

// A printer reached through the relay: "KEL VANTREL - KEL Cloud (<name>)", or
// without the parentheses for an empty name.
std::string cloud(const std::string& name);

} // namespace PrinterName

} // namespace vantrel
