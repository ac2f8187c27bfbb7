// The system's configuration file (config.json) as text. Its readers either give
// a well-formed value or fail with ConfigError; nothing may crash, hang or leak.
#include "Base/Config.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Config config =
        Config::fromText(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.json");
    try {
        if (config.protocolKey().size() != 32)
            __builtin_trap();
    } catch (const ConfigError&) {
    }
    if (std::optional<Bytes> key = config.releasePublicKey(); key && key->size() != 32)
        __builtin_trap();
    for (const std::string& host : {config.relayHost(), config.downloadHost(), config.inviteHost()}) {
        if (host.empty())
            __builtin_trap();
    }
    return 0;
}
