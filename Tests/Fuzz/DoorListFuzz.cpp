// The relay door list reader and its signature check on arbitrary bytes: never a
// crash, and an accepted list keeps its rules (1-4 wss doors by prio, 1-168 hours).
#include "FuzzCheck.h"
#include "Remote/RelayDoors.h"

#include <cstdint>

using namespace vantrel;

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteView bytes(data, size);
    if (auto list = RelayDoors::parse(bytes)) {
        check(size <= RelayDoors::fileMax);
        check(!list->doors.empty() && list->doors.size() <= RelayDoors::maxDoors);
        check(list->ttlHours >= 1 && list->ttlHours <= 168);
        for (std::size_t i = 0; i < list->doors.size(); ++i) {
            const auto& d = list->doors[i];
            check(!d.host.empty() && d.prio >= 0 && d.prio <= 255);
            check(i == 0 || list->doors[i - 1].prio <= d.prio);
            check(RelayDoors::healthUri(d).starts_with("https://"));
        }
    }
    // The same bytes as a signature file: read without a crash whatever they hold.
    (void)RelayDoors::verify(bytes, bytes, Bytes(32, 7));
    return 0;
}
