// A relay door's /health answer: whatever body the door sends back. The probe
// never fails; an answer it takes is a JSON object and keeps its time.
#include "Remote/RemoteHealth.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes body(data, data + size);
    RemoteHealth::setGet([&body](const std::string&) { return FetchResult{body, 42.5}; });
    const RemoteHealth::Server server = RemoteHealth::server("https://door.invalid/health");
    if (server.ok != server.ms.has_value() || (server.ok && *server.ms != 42.5))
        __builtin_trap();
    if (!server.ok && !(server == RemoteHealth::down))
        __builtin_trap();
    return 0;
}
