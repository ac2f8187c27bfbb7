// A printer reached over TCP on the local network.
#pragma once

#include "Vtl/VtlClient.h"
#include "Vtl/VtlLink.h"

#include <memory>
#include <string>

namespace vantrel {

class TcpVtlLink : public VtlLink {
public:
    static constexpr int connectTimeoutMs = 5000;

    // Opens the connection; no message is exchanged (HELLO and the rest are the
    // caller's). Fails with the socket's TransportError.
    static std::shared_ptr<TcpVtlLink> connect(const std::string& host, int port,
                                               int timeoutMs = connectTimeoutMs);

    VtlClient& client() override { return *client_; }
    std::string route() const override { return "wifi"; }
    // Opens a second connection to the same printer, says HELLO as
    // "VANTREL-macOS-cancel", authenticates and sends CANCEL. The second
    // session waits for each answer as long as any new client does (its own
    // default, whatever the link's client was set to) and is closed in every
    // case; the link's own session is not touched.
    bool cancelOutOfBand(std::uint32_t job) override;
    void close() override { client_->close(); }

    const std::string& host() const { return host_; }
    int port() const { return port_; }

private:
    TcpVtlLink(std::string host, int port, int timeoutMs);

    std::string host_;
    int port_;
    int timeoutMs_;
    std::unique_ptr<VtlClient> client_;
};

} // namespace vantrel
