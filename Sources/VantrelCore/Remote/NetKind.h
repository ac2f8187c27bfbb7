// The kind of network this computer is on: "wifi", "ethernet", "other", or the
// empty text when no network is usable (or nothing has been read yet).
//
// The interfaces come from an injected source, so tests decide what the system
// shows; `systemInterfaces()` reads the real ones (getifaddrs, and
// /sys/class/net/<name>/wireless and /type). An interface counts when it is up and
// running, is not the loopback and has an address. Wi-Fi wins over Ethernet.
//
// Threads: `kind()` may be read from any thread. `refresh()` reads the source once;
// `start()` runs a poller thread that refreshes every `everyMs` on its clock until the
// object is destroyed.
#pragma once

#include "Runtime/Clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {

class NetKind {
public:
    struct Interface {
        std::string name;
        bool up = false;         // IFF_UP and IFF_RUNNING
        bool loopback = false;   // IFF_LOOPBACK
        bool hasAddress = false; // an IPv4 or IPv6 address
        bool wireless = false;
        bool ethernet = false; // link type Ethernet (ARPHRD_ETHER)
    };
    using Source = std::function<std::vector<Interface>()>;

    explicit NetKind(Source source = systemInterfaces) : source_(std::move(source)) {}
    ~NetKind();
    NetKind(const NetKind&) = delete;
    NetKind& operator=(const NetKind&) = delete;

    std::string kind() const;
    void refresh();
    // Reads now, then every `everyMs` on `clock` (Clock::current() when none). Once only.
    void start(std::int64_t everyMs = 5000, std::shared_ptr<Clock> clock = nullptr);

    // The kind of a list of interfaces.
    static std::string kindOf(const std::vector<Interface>& interfaces);
    static std::vector<Interface> systemInterfaces();

private:
    Source source_;
    mutable std::mutex lock_;
    std::string kind_;
    std::jthread poller_;
};

} // namespace vantrel
