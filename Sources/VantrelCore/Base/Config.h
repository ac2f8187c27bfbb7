// The system's configuration: values that belong to the installation, not to
// the source, such as the printer protocol key and the release-signing public key.
//
// It is read from /etc/kel-vantrel/config.json (installed by the package), or from
// the file that the environment variable VANTREL_CONFIG names. Keys are never
// logged, never put into an error text and never replaced by a default.
#pragma once

#include "Base/Bytes.h"
#include "Base/Error.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// A configured value is missing or malformed; the text names the file and the
// key's name, never its value.
VANTREL_ERROR(ConfigError);

class Config {
public:
    static constexpr const char* defaultPath = "/etc/kel-vantrel/config.json";
    static constexpr const char* pathVariable = "VANTREL_CONFIG";

    // The configuration of this process, read on first use.
    static std::shared_ptr<const Config> shared();
    // Reads the configuration again (after VANTREL_CONFIG changed, in tests).
    static void reload();

    // Reads a configuration file. Never throws: a missing or unreadable file is
    // remembered and reported by the accessors that need a value.
    static Config load(const std::string& path);
    // A configuration from JSON text; `origin` names it in error texts.
    static Config fromText(std::string_view text, std::string origin);

    // The 32-byte printer protocol key, configured as "protocolKey": exactly 64
    // lower-case hexadecimal characters. Throws ConfigError when it is missing or malformed.
    Bytes protocolKey() const;
    // The 32-byte raw Ed25519 release public key ("releasePublicKey", 64
    // hexadecimal characters), or nothing when it is missing or malformed.
    std::optional<Bytes> releasePublicKey() const;

    // Host names of the relay service, each a plain "host" or "host:port" (tests point
    // them at the relay emulator). A missing or malformed value gives the default.
    // "relayHost": the built-in relay door; "downloadHost": the signed door list;
    // "inviteHost": the invitation web page.
    std::string relayHost() const;
    std::string downloadHost() const;
    std::string inviteHost() const;

    // Development values, absent from the installed configuration: they point the app at a
    // printer emulator on loopback (scripts/run.sh, tests). Each is nothing when absent; a
    // value that is present but malformed throws ConfigError naming its key, so start-up stops.
    // "printerPort": the printers' protocol port; "probePort": the port of their status page.
    // Each a whole number from 1 to 65535.
    std::optional<int> printerPort() const;
    std::optional<int> probePort() const;
    // "sweep": "a.b.c.d/n", the subnet the printer search sweeps in place of the computer's
    // networks, inside 127.0.0.0/8 (n from 8 to 32). a.b.c.d stands for this computer's own
    // address there, which the sweep leaves out ("127.0.0.0/24" sweeps 127.0.0.1 to .254).
    struct Subnet {
        std::array<std::uint8_t, 4> address{};
        int prefix = 0;
        bool operator==(const Subnet&) const = default;
    };
    std::optional<Subnet> sweep() const;

    const std::string& origin() const { return origin_; }

private:
    std::string origin_;
    std::string problem_; // why the file gave no values, empty when it did
    std::optional<std::string> protocolKey_;
    std::optional<std::string> releasePublicKey_;
    std::optional<std::string> relayHost_, downloadHost_, inviteHost_;
    // The development values; a key's name in `malformed_` when its value is not one.
    std::optional<int> printerPort_, probePort_;
    std::optional<Subnet> sweep_;
    std::vector<std::string> malformed_;
    void checkWellFormed(const char* key) const;
};

} // namespace vantrel
