// The book of every printer the app has met, keyed by the upper-cased serial.
//
// A small lock-guarded map with an injected save function; it does not know
// where its text is kept (the app keeps it in the "knownPrinters" default as
// the text `encode` writes). Entries are added and updated; the book keeps at
// most `maxEntries`, and a new printer beyond that pushes out the one whose last
// sighting is oldest (every `remember` is a sighting; the entries the book starts
// with count as seen before any of this run). What printers report is held to
// sane sizes: an address that is not a dotted IPv4 literal is not kept, and names
// and host names are cut on a character boundary (`BoardInfo::maxNameBytes`,
// `maxHostBytes`), so printers on the network cannot grow the stored text without
// bound.
//
// Any thread may call it. The lock guards the map only; `save` runs after the
// lock is released, on the calling thread, so a slow save never blocks readers.
// Saves come in the order of the changes: a second lock, taken only by writers,
// keeps one change and its save together.
#pragma once

#include "Discovery/KnownPrinter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vantrel {

class PrinterBook {
public:
    using Map = std::map<std::string, KnownPrinter>;
    using Save = std::function<void(const Map&)>;

    static constexpr std::size_t maxEntries = 256;

    // Keys are upper-cased (of two that become equal, one entry stays), fields held
    // to the sizes above, at most `maxEntries` kept; save is not called.
    PrinterBook(const Map& map, Save save);

    // The record of a serial in any case, or none.
    std::optional<KnownPrinter> known(const std::string& serial) const;
    // Records what a printer reported; true when the stored record changed (and was saved).
    // An empty ip or host keeps the stored one (an ip that is not an IPv4 literal counts
    // as empty); no name keeps it, an empty name clears it. A serial that is not 12
    // characters long is not remembered. Each call counts as a sighting of the printer.
    bool remember(const std::string& serial, const std::string& ip, const std::string& host,
                  const std::optional<std::string>& name);
    Map all() const;

    // The known-printers text: one compact JSON object of serial -> {"ip","host","name"}.
    // A text that is not such an object gives an empty map; a printer whose entry is
    // not an object of three strings is skipped, and the others are kept.
    static Map decode(const std::string& text);
    // "{}" when the map cannot be written.
    static std::string encode(const Map& map);

private:
    mutable std::mutex lock_; // guards map_, seen_ and sightings_
    std::mutex saveLock_;     // writers only, taken before lock_: saves in the order of the changes
    Map map_;
    std::map<std::string, std::uint64_t> seen_; // serial -> its last sighting's number
    std::uint64_t sightings_ = 0;
    Save save_;
};

} // namespace vantrel
