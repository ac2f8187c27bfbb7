// The system's configuration file (config.json) as text, the development values (ports, the
// sweep's subnet) included. Its readers either give a well-formed value or fail with
// ConfigError; nothing may crash, hang or leak.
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
    // The development values: a port from 1 to 65535, a loopback subnet of /8 to /32, or
    // ConfigError naming the key.
    try {
        for (const std::optional<int> port : {config.printerPort(), config.probePort()}) {
            if (port && (*port < 1 || *port > 65535))
                __builtin_trap();
        }
        if (const auto sweep = config.sweep();
            sweep && (sweep->address[0] != 127 || sweep->prefix < 8 || sweep->prefix > 32))
            __builtin_trap();
    } catch (const ConfigError&) {
    }
    return 0;
}
