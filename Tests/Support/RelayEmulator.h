// The relay emulator (relay_emulator.py beside this file) run for one test: HTTPS
// file services and secure WebSocket doors on loopback, whose TLS certificates come
// from a test CA made at test time. `trustTestCa()` makes this process (and only
// it) trust that CA, through OpenSSL's SSL_CERT_FILE.
//
//   test::RelayEmulator relay({{"https", {{{"name", "files"}, {"routes", ...}}}}});
//   auto body = KelNet::get(relay.url("files", "/relay/doors.json"), 10).body;
//
// See the script's header for the configuration: routes, door behaviours, health
// answers, scripts and the printers behind the doors.
#pragma once

#include "Support/TempDir.h"
#include "Support/TestProcess.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vantrel::test {

class RelayEmulator {
public:
    explicit RelayEmulator(const nlohmann::json& config);
    ~RelayEmulator();
    RelayEmulator(const RelayEmulator&) = delete;
    RelayEmulator& operator=(const RelayEmulator&) = delete;

    int port(const std::string& name) const;
    // "https://localhost:<port><path>" (or "wss://"); `host` may be "127.0.0.1" or "[::1]".
    std::string url(const std::string& name, const std::string& path, const std::string& scheme = "https",
                    const std::string& host = "localhost") const;
    // What arrived: one JSON object per request (listener, path without query, userAgent, host;
    // "invite": true for a device socket whose ticket is made from an invitation's code).
    std::vector<nlohmann::json> requests() const;
    // The joins the printer ends admitted: {"printer", "device" (its public key in hex), "name"
    // (as its hello gave it)} each.
    std::vector<nlohmann::json> joins() const;
    // From the next hello on, the printer ends welcome `device` (public key in hex) with `verdict`.
    void setVerdict(const std::string& device, int verdict);

    // The folder with the test CA (ca.pem) and the server certificates.
    static const std::filesystem::path& certificates();
    static void trustTestCa();

private:
    TempDir dir_;
    BackgroundProgram program_;
    nlohmann::json ports_;
};

} // namespace vantrel::test
