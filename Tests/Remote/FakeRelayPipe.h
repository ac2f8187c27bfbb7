// A relay pipe whose far end is the test, and the printer's end of the handshake
// played by the Noise responder role, for the remote channel and link tests.
#pragma once

#include "Remote/Noise.h"
#include "Remote/RemoteIdentity.h"
#include "Remote/RemoteWire.h"
#include "Remote/WsPipe.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::test::fake {

inline constexpr char printerId[] = "abcdefgh234567zz";
inline constexpr std::array<std::uint8_t, 32> printerStatic = [] {
    std::array<std::uint8_t, 32> a{};
    a.fill(0x61);
    return a;
}();

// A pipe whose far end is the test: what this side sends is kept (and may be
// answered at once by `onSend`, once); the test puts events and sets the queued count.
class FakePipe : public WsPipe {
public:
    bool send(Bytes bytes) override {
        if (events.isClosed())
            return false;
        sent.push_back(bytes);
        if (auto once = std::exchange(onSend, nullptr))
            once(sent.back());
        return true;
    }
    std::int64_t queued() const override { return queuedBytes.load(); }
    std::optional<WsEvent> take(std::int64_t timeoutMs) override { return events.take(timeoutMs); }
    void abort() override {
        aborted = true;
        events.put(WsEvent::closed(std::nullopt, std::make_exception_ptr(TransportError("closed here"))));
    }

    WsEventQueue events;
    std::vector<Bytes> sent;
    std::function<void(const Bytes&)> onSend;
    std::atomic<std::int64_t> queuedBytes{0};
    std::atomic<bool> aborted{false};
};

// The printer's end: reads the hello and answers `welcome` (or `raw` bytes).
struct Printer {
    std::optional<Bytes> hello;
    std::shared_ptr<Noise::Transport> transport;

    void answer(FakePipe& pipe, const Bytes& welcomeBytes) {
        pipe.onSend = [this, &pipe, welcomeBytes](const Bytes& m1) {
            Noise::Handshake hs(false, RemoteWire::prologue(printerId), printerStatic);
            hello = hs.read1(m1);
            auto m2 = hs.write2(Noise::randomKey(), welcomeBytes);
            transport = m2->second;
            pipe.events.put(WsEvent::message(m2->first));
        };
    }
};

inline Bytes welcomeBytes(RemoteVerdict verdict) {
    Bytes out{std::uint8_t(verdict), 0, 0, 0, 0, 1, 0, 0, 0, 2, 'P', '1', 3, 'S', 'N', '1'};
    return out;
}

inline RemoteIdentity& me() {
    static RemoteIdentity identity(Bytes(32, 3));
    return identity;
}

} // namespace vantrel::test::fake
