/*
 * Keeps the remembered printers in a map under upper-cased serials, with a parallel map of
 * sighting numbers that decides who leaves when the book is full. `remember` merges a report into
 * the stored record and hands a copy of the whole map to the save function only when something
 * changed. `decode` and `encode` convert between that map and its text; `decode` checks structure
 * only, and the constructor then applies key case, field sizes and the entry limit.
 */
#include "Discovery/PrinterBook.h"

#include "Base/Ascii.h"
#include "Base/Json.h"
#include "Base/Utf8.h"
#include "Status/BoardInfo.h"
#include "Vtl/TcpSocket.h"

#include <algorithm>

namespace vantrel {

namespace {

// A text that is no address becomes empty, which `remember` takes as "keep the stored one" and the
// constructor stores as unknown.
std::string address(const std::string& ip) {
    return TcpSocket::isAddress(ip) ? ip : std::string();
}
std::string host(const std::string& text) {
    return std::string(cutUtf8(text, BoardInfo::maxHostBytes));
}
std::string name(const std::string& text) {
    return std::string(cutUtf8(text, BoardInfo::maxNameBytes));
}

} // namespace

PrinterBook::PrinterBook(const Map& map, Save save) : save_(std::move(save)) {
    for (const auto& [serial, printer] : map) {
        // The input is walked in key order, so beyond the limit the highest serials are left out.
        if (map_.size() >= maxEntries)
            break;
        const std::string key = asciiUpper(serial);
        map_[key] = KnownPrinter{address(printer.ip), host(printer.host), name(printer.name)};
        // Live sightings are numbered from 1, so loaded entries are pushed out first; among those
        // still at 0, the lowest serial goes first.
        seen_[key] = 0;
    }
}

std::optional<KnownPrinter> PrinterBook::known(const std::string& serial) const {
    std::lock_guard guard(lock_);
    auto it = map_.find(asciiUpper(serial));
    if (it == map_.end())
        return std::nullopt;
    return it->second;
}

bool PrinterBook::remember(const std::string& serial, const std::string& ip, const std::string& hostName,
                           const std::optional<std::string>& printerName) {
    const std::string key = asciiUpper(serial);
    if (key.size() != 12)
        return false;
    // Held until the save returns, so a second writer cannot save a newer map before this one. The
    // save function must therefore not call `remember` on the same book.
    std::lock_guard ordered(saveLock_);
    Map copy;
    {
        std::lock_guard guard(lock_);
        auto it = map_.find(key);
        // A new printer counts as changed even when all its fields end up empty.
        bool changed = it == map_.end();
        KnownPrinter record = changed ? KnownPrinter{} : it->second;
        // Compares the value after it was cut to size, so a printer that keeps reporting the same
        // overlong name does not trigger a save each time.
        auto take = [&changed](std::string& field, const std::string& value) {
            if (field != value) {
                field = value;
                changed = true;
            }
        };
        if (const std::string kept = address(ip); !kept.empty())
            take(record.ip, kept);
        if (!hostName.empty())
            take(record.host, host(hostName));
        if (printerName)
            take(record.name, name(*printerName));
        // Only a new key needs room; updating one of 256 entries evicts nothing. `map_` and
        // `seen_` hold the same keys, so both lose the same serial.
        if (it == map_.end() && map_.size() >= maxEntries) {
            // The printer seen longest ago makes room.
            auto oldest = std::min_element(seen_.begin(), seen_.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
            map_.erase(oldest->first);
            seen_.erase(oldest);
        }
        map_[key] = record;
        // Must come before the early return: an unchanged report still counts as a sighting,
        // though it is not saved.
        seen_[key] = ++sightings_;
        if (!changed)
            return false;
        // Copied under the lock so that the save can read it while other threads use the map.
        copy = map_;
    }
    if (save_)
        save_(copy);
    return true;
}

PrinterBook::Map PrinterBook::all() const {
    std::lock_guard guard(lock_);
    return map_;
}

PrinterBook::Map PrinterBook::decode(const std::string& text) {
    Map map;
    auto root = tryParseJson(text);
    if (!root || !root->is_object())
        return map;
    for (const auto& item : root->items()) {
        const Json& entry = item.value();
        if (!entry.is_object())
            continue;
        // Gives null both for an absent field and for one that is not a string, so
        // {"ip":"","host":"","name":5} is skipped as a whole.
        auto field = [&entry](const char* name) -> const Json* {
            auto it = entry.find(name);
            return it != entry.end() && it->is_string() ? &*it : nullptr;
        };
        const Json* ip = field("ip");
        const Json* host = field("host");
        const Json* name = field("name");
        if (!ip || !host || !name)
            continue; // this printer only: the others stay remembered
        map[item.key()] =
            KnownPrinter{ip->get<std::string>(), host->get<std::string>(), name->get<std::string>()};
    }
    return map;
}

std::string PrinterBook::encode(const Map& map) {
    try {
        Json root = Json::object();
        for (const auto& [serial, printer] : map)
            root[serial] = Json{{"ip", printer.ip}, {"host", printer.host}, {"name", printer.name}};
        return root.dump();
    } catch (const std::exception&) {
        return "{}";
    }
}

} // namespace vantrel
