/*
 * Keeps a set of chosen serials and answers questions about lists of printers against it. Every
 * serial is put in upper case before it is stored or looked up, which makes the comparison ignore
 * ASCII case; a new method that touches the set has to do the same.
 */
#include "Raster/PrinterPick.h"

#include "Base/Ascii.h"

#include <algorithm>

namespace vantrel {

namespace {

constexpr std::size_t serialLength = 12;

// Characters of a UTF-8 text: every byte but the continuation bytes.
std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

PrinterPick::PrinterPick(std::optional<std::string_view> serial) {
    // Only the length is checked, counted in characters rather than bytes; toggle and
    // selectAllOrNone take serials of any length.
    if (serial && characters(*serial) == serialLength) {
        sel_.insert(asciiUpper(*serial));
    }
}

bool PrinterPick::has(std::string_view serial) const {
    return sel_.contains(asciiUpper(serial));
}

void PrinterPick::toggle(std::string_view serial) {
    std::string key = asciiUpper(serial);
    // erase returns how many keys it removed, so 0 means the serial was not selected and has to be
    // added.
    if (!sel_.erase(key)) {
        sel_.insert(std::move(key));
    }
}

bool PrinterPick::allOf(const std::vector<std::string>& serials) const {
    return !serials.empty() &&
           std::all_of(serials.begin(), serials.end(), [this](const std::string& s) { return has(s); });
}

void PrinterPick::selectAllOrNone(const std::vector<std::string>& serials) {
    // Clearing also drops selected serials that are not in the list: with A, B and C selected, a
    // list of A and B leaves nothing. An empty list never counts as all selected, so it changes
    // nothing.
    if (allOf(serials)) {
        sel_.clear();
        return;
    }
    for (const std::string& s : serials) {
        sel_.insert(asciiUpper(s));
    }
}

std::vector<std::string> PrinterPick::targets(const std::vector<std::string>& serials) const {
    std::vector<std::string> out;
    // Selected serials missing from the list are left out, and a serial listed twice comes out
    // twice.
    std::copy_if(serials.begin(), serials.end(), std::back_inserter(out),
                 [this](const std::string& s) { return has(s); });
    return out;
}

} // namespace vantrel
