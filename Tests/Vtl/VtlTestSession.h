// A client session wired to a printer emulator over an in-memory pipe.
#pragma once

#include "Runtime/ManualClock.h"
#include "Support/PrinterEmulator.h"
#include "Support/TestKey.h"
#include "Vtl/TcpVtlLink.h"
#include "Vtl/VtlClient.h"
#include "Vtl/VtlConnection.h"
#include "Vtl/VtlPage.h"
#include "Vtl/VtlProtocol.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <zlib.h>

namespace vantrel::test {

inline PrinterEmulator::Options printerAt(int proto) {
    PrinterEmulator::Options o;
    o.proto = proto;
    o.key = testKey();
    return o;
}

struct VtlTestSession {
    PrinterEmulator printer;
    std::unique_ptr<VtlClient> client;

    explicit VtlTestSession(int proto = 5) : VtlTestSession(printerAt(proto)) {}
    explicit VtlTestSession(PrinterEmulator::Options options) : printer(std::move(options)) {
        useTestKey();
        client = std::make_unique<VtlClient>(std::make_shared<VtlConnection>(printer.connect()));
        client->replyTimeoutMs = 2000;
        client->pollMs = 20;
        client->dupPollMs = 20;
    }
    ~VtlTestSession() { client->close(); }

    // HELLO and AUTH.
    void open() {
        client->hello("VANTREL-macOS-test");
        client->auth();
    }
    // The printer stays silent to requests of this type.
    void silence(EmuType type) {
        printer.on(type, [](EmuSession&, const EmuFrame&) { return true; });
    }
    EmuSession& printerSide() { return *printer.session(0); }
};

// A printer emulator on 127.0.0.1 and links to it over TCP.
struct TcpPrinter {
    PrinterEmulator printer{printerAt(5)};
    int port = printer.listen("127.0.0.1");

    TcpPrinter() { useTestKey(); }
    std::shared_ptr<TcpVtlLink> link() {
        auto l = TcpVtlLink::connect("127.0.0.1", port);
        l->client().replyTimeoutMs = 2000;
        l->client().pollMs = 20;
        return l;
    }
    // Waits until the printer saw that session end.
    bool dropped(int session) {
        return printer.waitUntil([&] { return printer.session(session)->dropped(); });
    }
};

// A lost-session text after a local close: "closed" until the reader has stopped on the closed
// stream, then the stream's own reason.
inline bool isLostByClose(const std::string& text) {
    return text == "VTL: the session to the printer was lost (closed)" ||
           text == "VTL: the session to the printer was lost (socket closed)";
}

// Starts `op` on its own thread, waits until it sleeps on `clock`, calls `poke`
// and waits (at most 10 s of real time) for `op` to end. The clock stands
// still, so only what `poke` does can end the wait: when nothing does, the
// clock is moved on to free `op` and the result is empty.
template <typename Op>
auto wokenBy(ManualClock& clock, Op op, const std::function<void()>& poke) -> std::optional<decltype(op())> {
    auto running = std::async(std::launch::async, std::move(op));
    clock.awaitWaiters(1);
    poke();
    if (running.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        return running.get();
    clock.advance(24LL * 3600 * 1000);
    running.wait();
    return std::nullopt;
}

// Runs `op` on its own thread and waits for it, at most 10 s of real time.
// When it has not ended by then, `unblock` frees it and the result is empty,
// so a wait that nothing ends fails the test instead of hanging it.
template <typename Op>
auto finishes(Op op, const std::function<void()>& unblock) -> std::optional<decltype(op())> {
    auto running = std::async(std::launch::async, std::move(op));
    if (running.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        return running.get();
    unblock();
    running.wait();
    return std::nullopt;
}

// A page coded the simplest valid way (every line its own group of literal
// packets), compressed with zlib: independent of the system's page coder.
inline VtlPage simplePage(int width, int rows, const Bytes& bits) {
    const int bpl = (width + 7) / 8;
    Bytes coded;
    for (int y = 0; y < rows; ++y) {
        coded.push_back(0); // a group of one line
        for (int x = 0; x < bpl; x += 128) {
            int n = std::min(128, bpl - x);
            coded.push_back(static_cast<std::uint8_t>(257 - n));
            coded.insert(coded.end(), bits.begin() + y * bpl + x, bits.begin() + y * bpl + x + n);
        }
    }
    uLongf size = compressBound(static_cast<uLong>(coded.size()));
    Bytes z(size);
    compress2(z.data(), &size, coded.data(), static_cast<uLong>(coded.size()), 6);
    z.resize(size);
    VtlPage page;
    page.widthPx = width;
    page.rows = rows;
    page.codedLength = static_cast<int>(coded.size());
    page.zlib = std::move(z);
    page.enc = VtlEncoding::zlib;
    return page;
}

// A pseudo-random bitmap (rows × bytes per line).
inline Bytes noiseBits(int width, int rows, unsigned seed = 1) {
    Bytes b(static_cast<std::size_t>((width + 7) / 8 * rows));
    for (auto& v : b) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>(seed >> 16);
    }
    return b;
}

} // namespace vantrel::test
