// What the app remembers of one printer it has met: the last address, host name
// and name the printer reported.
#pragma once

#include <string>

namespace vantrel {

struct KnownPrinter {
    std::string ip;   // dotted IPv4; empty when none was reported
    std::string host; // typically "...local"; empty when none was reported
    std::string name; // empty when the printer has none

    bool operator==(const KnownPrinter&) const = default;

    // `name`; else `host` without one lower-case ".local", upper-cased; else `serial` as given.
    std::string displayName(const std::string& serial) const;
};

} // namespace vantrel
