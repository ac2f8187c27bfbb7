/*
 * Keeps one VTL session over TCP, and cancels a job through a second, short-lived session to the
 * same address.
 */
#include "Vtl/TcpVtlLink.h"

#include "Vtl/TcpSocket.h"

namespace vantrel {

namespace {

std::unique_ptr<VtlClient> openClient(const std::string& host, int port, int timeoutMs) {
    auto socket = std::make_unique<TcpSocket>(host, port, timeoutMs);
    return std::make_unique<VtlClient>(std::make_shared<VtlConnection>(std::move(socket)));
}

} // namespace

// The client is built from the three members before it, so client_ must stay declared after them.
TcpVtlLink::TcpVtlLink(std::string host, int port, int timeoutMs)
    : host_(std::move(host)), port_(port), timeoutMs_(timeoutMs),
      client_(openClient(host_, port_, timeoutMs_)) {}

std::shared_ptr<TcpVtlLink> TcpVtlLink::connect(const std::string& host, int port, int timeoutMs) {
    return std::shared_ptr<TcpVtlLink>(new TcpVtlLink(host, port, timeoutMs));
}

bool TcpVtlLink::cancelOutOfBand(std::uint32_t job) {
    std::unique_ptr<VtlClient> second = openClient(host_, port_, timeoutMs_);
    // Closes the second session on every way out, including an exception from hello(), auth() or
    // cancel().
    struct CloseAlways {
        VtlClient& c;
        ~CloseAlways() { c.close(); }
    } closing{*second};
    second->hello("VANTREL-macOS-cancel");
    second->auth();
    return second->cancel(job);
}

} // namespace vantrel
