/*
 * Joins a fixed label with the caller's name, which goes in unchanged.
 */
#include "Discovery/PrinterName.h"

namespace vantrel {

std::string PrinterName::cloud(const std::string& name) {
    const std::string base = "KEL VANTREL - KEL Cloud";
    return name.empty() ? base : base + " (" + name + ")";
}

} // namespace vantrel
