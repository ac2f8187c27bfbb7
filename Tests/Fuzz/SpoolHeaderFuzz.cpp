// Spool header decoding: never crashes, and whatever it accepts survives a
// round trip through the writer. Title cleaning and UTF-8 repair always give
// valid text.
#include "Base/Utf8.h"
#include "SpoolWire/SpoolWire.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto header = SpoolWire::decode(input);
    if (header) {
        if (header->copies < 1 || header->copies > 99)
            std::abort();
        if (header->size < 1 || header->size > SpoolWire::maxSize)
            std::abort();
        if (SpoolWire::announcedSize(input) != header->size)
            std::abort();
        // A picture's paper and turn are ones the app knows, or none.
        if (header->paper && *header->paper != "A4" && *header->paper != "A5" && *header->paper != "A6" &&
            *header->paper != "B5" && *header->paper != "Letter")
            std::abort();
        if (header->turn && *header->turn != "portrait" && *header->turn != "landscape")
            std::abort();
        const std::string line = SpoolWire::encode(*header);
        if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1)
            std::abort();
        const std::string_view body(line.data(), line.size() - 1);
        // Escaping may make a line that was just within the limit longer.
        if (static_cast<std::int64_t>(body.size()) <= SpoolWire::maxHeader &&
            SpoolWire::decode(body) != header) {
            std::abort();
        }
    }

    const std::string repaired = repairUtf8(input);
    if (!isValidUtf8(repaired))
        std::abort();
    if (isValidUtf8(input) != (repaired == input))
        std::abort();

    const std::string title = SpoolWire::cleanTitle(input);
    if (title.empty() || !isValidUtf8(title) || title.find_first_of("\r\n") != std::string::npos) {
        std::abort();
    }
    return 0;
}
