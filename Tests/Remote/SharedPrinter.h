// A printer emulator on loopback shared through the relay emulator: one door,
// behind it the printer's end (python3-dissononce) bridged to the emulator. The
// device of `me()` is joined, invitation `code` is open, and the remote link finds
// the door through its settings (put back when the object goes).
#pragma once

#include "Remote/Noise.h"
#include "Remote/RemoteBook.h"
#include "Remote/RemoteVtlLink.h"
#include "Remote/RemoteWire.h"
#include "Support/PrinterEmulator.h"
#include "Support/RelayEmulator.h"
#include "Support/TestKey.h"

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace vantrel::test::shared {

inline const std::string printerId = "abcdefgh234567zz"; // NOLINT(cert-err58-cpp): a test fixture's name
inline constexpr std::array<std::uint8_t, 32> printerStatic = [] {
    std::array<std::uint8_t, 32> a{};
    a.fill(0x21);
    return a;
}();
inline constexpr const char* serial = "VT24A0001234";
inline constexpr std::array<std::uint8_t, 16> code = [] {
    std::array<std::uint8_t, 16> a{};
    a.fill(0x5c);
    return a;
}();

inline std::shared_ptr<const RemoteIdentity> me() {
    static auto identity = std::make_shared<const RemoteIdentity>(Bytes(32, 0x43));
    return identity;
}

// The printer as the book holds it once `me()` has joined it.
inline RemotePrinter joinedRecord() {
    return RemotePrinter{printerId,
                         RemoteWire::b64Url(Noise::publicKey(printerStatic)),
                         "Front desk",
                         serial,
                         0,
                         0,
                         0,
                         "Joined",
                         1};
}

// The invitation `code` to the printer, as its link carries it.
inline RemoteWire::Invite invite() {
    return RemoteWire::Invite{printerId, Noise::publicKey(printerStatic), Bytes(code.begin(), code.end())};
}

inline PrinterEmulator::Options options() {
    PrinterEmulator::Options o;
    o.key = testKey();
    o.serial = serial;
    return o;
}

// Sends the remote link to `relay`'s door "door" on localhost, and puts its settings back when it goes.
struct DoorRoute {
    explicit DoorRoute(const RelayEmulator& relay) {
        auto& s = RemoteVtlLink::settings();
        const int doorPort = relay.port("door");
        s.doors = [doorPort] {
            return RelayDoors::DoorList{{RelayDoors::Door{"localhost", doorPort, "", 1, "*"}}, 24};
        };
        s.order = [](const RelayDoors::DoorList& list) { return list.doors; };
        s.failed = [] {};
    }
    ~DoorRoute() { RemoteVtlLink::settings() = RemoteVtlLink::defaults(); }
    DoorRoute(const DoorRoute&) = delete;
    DoorRoute& operator=(const DoorRoute&) = delete;
};

struct SharedPrinter {
    // `door`: the door's behaviour (admitting by ticket unless told otherwise);
    // `printer`: fields that replace those of the printer's end (a verdict, faults).
    explicit SharedPrinter(nlohmann::json door = {{"name", "door"}},
                           const nlohmann::json& printer = nlohmann::json::object())
        : relay(config(std::move(door), printer, port)) {
        useTestKey();
    }
    SharedPrinter(const SharedPrinter&) = delete;
    SharedPrinter& operator=(const SharedPrinter&) = delete;

    RemoteTarget target() const {
        return RemoteTarget{printerId,   Noise::publicKey(printerStatic), me(), "Laptop", RemoteKind::mac,
                            std::nullopt};
    }

    static nlohmann::json config(nlohmann::json door, const nlohmann::json& printer, int port) {
        nlohmann::json end{{"staticKey", toHex(printerStatic)},
                           {"devices", {toHex(me()->publicKey())}},
                           {"codes", {toHex(code)}},
                           {"name", "Front desk"},
                           {"until", 4000000000u},
                           {"serial", serial},
                           {"bridge", {{"host", "127.0.0.1"}, {"port", port}}}};
        end.update(printer);
        return {{"doors", {std::move(door)}}, {"printers", {{printerId, std::move(end)}}}};
    }

    PrinterEmulator emulator{options()};
    int port = emulator.listen("127.0.0.1");
    RelayEmulator relay;
    DoorRoute route{relay};
};

} // namespace vantrel::test::shared
