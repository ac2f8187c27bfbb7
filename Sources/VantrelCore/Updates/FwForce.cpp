/*
 * Works out whether a printer's jobs must wait for a firmware update, and converts the lists and
 * maps behind that to and from text. The answer of decide goes into held, where an undecided one
 * leaves the present hold alone. The text helpers share one line reader, and keys are compared
 * without regard to ASCII case.
 */
#include "Updates/FwForce.h"

#include "Base/Ascii.h"

#include <algorithm>

namespace vantrel::FwForce {

std::optional<bool> decide(const Facts& f) {
    if (!f.hasPrinter)
        return false;
    // No answer during an update or before the first release check, so that a hold is neither set
    // nor lifted on incomplete facts.
    if (f.updating || !f.releaseChecked)
        return std::nullopt;
    if (!f.release)
        return false;
    if (!f.printerSeen)
        return std::nullopt;
    if (f.offer != FwOfferKind::network || f.wentBackOnThisPrinter)
        return false;
    // A hold starts only with the image at hand, so jobs are not stopped for an update that cannot
    // be installed. A failed fetch lifts it, and a fetch still open leaves it as it is.
    if (f.fileInHand)
        return true;
    if (f.fileUnobtainable)
        return false;
    return std::nullopt;
}

std::string held(std::optional<bool> decision, const std::string& printer, const std::string& heldNow) {
    if (!decision)
        return heldNow;
    return *decision ? printer : std::string();
}

bool refused(std::string_view key) {
    return key == "fw.err.notfw" || key == "fw.err.older";
}

std::vector<std::string> remember(std::vector<std::string> keys, const std::string& key, std::size_t cap) {
    const std::string folded = asciiUpper(key);
    // Removing the old entry first moves a repeated key to the end, so it counts as the newest
    // when the cap is applied.
    std::erase_if(keys, [&](const std::string& k) { return asciiUpper(k) == folded; });
    keys.push_back(key);
    // Drops from the front: five keys with a cap of 3 lose the first two.
    if (keys.size() > cap)
        keys.erase(keys.begin(), keys.end() - static_cast<std::ptrdiff_t>(cap));
    return keys;
}

namespace {

// White space that is not a line end: a carriage return stays.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

} // namespace

std::vector<std::string> keysOf(std::string_view text) {
    std::vector<std::string> keys;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a line feed the rest of the text is the last line; otherwise the feed is dropped
        // too, so every pass shortens the text and the loop ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && isSpace(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && isSpace(line.back()))
            line.remove_suffix(1);
        if (!line.empty())
            keys.emplace_back(line);
    }
    return keys;
}

std::map<std::string, std::string> mapOf(std::string_view text) {
    std::map<std::string, std::string> map;
    for (const std::string& line : keysOf(text)) {
        const std::size_t eq = line.find('=');
        // Lines with no key or no value are skipped. Only the first equals sign splits, so
        // "ab=c=d" stores "c=d" under "AB", and a later line with the same key wins.
        if (eq == std::string::npos || eq == 0 || eq + 1 == line.size())
            continue;
        map[asciiUpper(line.substr(0, eq))] = line.substr(eq + 1);
    }
    return map;
}

std::string textOf(const std::map<std::string, std::string>& map) {
    std::map<std::string, std::string> upper; // sorted by the key as written
    // Folding can change the order and merge keys, hence the second map. If "AB" and "ab" both
    // occur, "ab" sorts later and its value stays.
    for (const auto& [key, value] : map)
        upper[asciiUpper(key)] = value;
    std::string text;
    for (const auto& [key, value] : upper) {
        if (!text.empty())
            text += '\n';
        text += key + "=" + value;
    }
    return text;
}

} // namespace vantrel::FwForce
