// A driver on a manual clock with one printer emulator on loopback that plays the printer's remote
// office: its state answers RM_GET, RM_SET switches it, RM_INVITE makes (or, with 0, takes back) a
// one-time code, RM_DEVICE is recorded. The test's main actor is a RunLoop; `settle` runs it until a
// condition holds and fails (never hangs) when it does not within a few seconds.
#pragma once

#include "Driver/Driver.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/MainActor.h"
#include "Runtime/ManualClock.h"
#include "Runtime/RunLoop.h"
#include "Support/LoopWait.h"
#include "Support/PrinterEmulator.h"
#include "Support/QuietDriver.h"
#include "Support/TempDir.h"
#include "Support/TestKey.h"
#include "Text/L10n.h"

#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace vantrel::test {

// Also written out in the fixture's statusJson and in the expected log lines of the card tests, so
// a change here has to be made there too.
inline constexpr const char* officeSerial = "AABBCCDDEEFF";

// The printer's remote-office state, encoded the emulator's own way (not with the app's parser).
struct EmuOffice {
    // Held by every handler in install() for its whole run, and by tests when they change a field.
    // It is mutable so that the const read() can take it.
    mutable std::mutex lock;
    bool on = false;
    int link = 3;
    // Seconds, the same instant as the fixture clock's 1'800'000'000'000 ms. It is a plain field:
    // stepping the clock does not move it.
    std::uint32_t now = 1'800'000'000;
    std::string id = "ABCDEFGHIJ";
    std::vector<RmDevice> devices;
    std::vector<RmJoin> lastJoins;
    // When empty, encode() leaves the whole health block out.
    std::optional<RmHealth> health;
    bool refuseGet = false;
    int setCode = 0;    // RM_DONE code for RM_SET
    int inviteCode = 0; // 0: make one; else refuse with it
    // Seconds, sent with each new invitation. The share sheet offers the code for 2 s less.
    int lifeS = 180;
    // Every invitation gets this same code. A join is matched by its first four bytes, so tests
    // put 5A 11 22 33 into `code4` of the RmJoin that should count as theirs.
    std::array<std::uint8_t, 16> code{0x5A, 0x11, 0x22, 0x33, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::vector<int> sets;    // RM_SET values received
    std::vector<int> invites; // RM_INVITE durations received (0: take back)
    std::vector<std::pair<int, RmFingerprint>> deviceOps;
    std::vector<int> deviceDurations; // the duration code of each RM_DEVICE

    // Builds the RM_INFO payload from the current fields. It takes no lock itself: the caller must
    // already hold `lock`, which is not recursive. Fields go out in a fixed order with nothing to
    // name them, so moving one shifts everything after it.
    Bytes encode() const {
        EmuPayload p;
        p.u8(on ? 1 : 0)
            .u8(static_cast<unsigned>(link))
            .u32(now)
            .str(id)
            .u8(static_cast<unsigned>(devices.size()));
        for (const auto& d : devices)
            p.bytes(Bytes(d.fp.begin(), d.fp.end()))
                .str(d.name)
                .u8(static_cast<unsigned>(d.kind))
                .u32(static_cast<std::uint32_t>(d.until))
                .u32(static_cast<std::uint32_t>(d.added))
                .u32(static_cast<std::uint32_t>(d.last));
        // The number of joins goes out twice, first in four bytes and then in one, and the entries
        // follow the second.
        p.u8(0)
            .u8(0)
            .u32(static_cast<std::uint32_t>(lastJoins.size()))
            .u8(static_cast<unsigned>(lastJoins.size()));
        for (const auto& j : lastJoins)
            p.u32(static_cast<std::uint32_t>(j.seq))
                .bytes(Bytes(j.fp.begin(), j.fp.end()))
                .u32(static_cast<std::uint32_t>(j.until))
                .bytes(Bytes(j.code4.begin(), j.code4.end()));
        if (health) {
            // A missing time is sent as 0xFFFF, and a present one as it is, so 120 stays 120. A
            // real 65'535 could not be told from a missing one.
            auto ms = [](const std::optional<int>& v) { return v ? static_cast<unsigned>(*v) : 0xFFFFu; };
            p.u8(1)
                .u16(ms(health->rttMs))
                .u16(ms(health->avgMs))
                .u16(ms(health->maxMs))
                .u32(static_cast<std::uint32_t>(health->upSince))
                .u16(static_cast<unsigned>(health->drops))
                .u32(static_cast<std::uint32_t>(health->lastDrop))
                .u8(static_cast<unsigned>(health->lastWhy))
                .str(health->door)
                .str(health->colo);
        }
        return p.data();
    }

    // Registers the four office requests. The first three can be made to fail through `refuseGet`,
    // `setCode` and `inviteCode`; RM_DEVICE succeeds each time. Requests that change something are
    // recorded before the reply is sent, so a test that has seen the reply also finds the record.
    void install(PrinterEmulator& emu) {
        // The payload is not looked at, so a probe gets the same answer as a plain question. Tests
        // check the flag through the emulator's list of received frames.
        emu.on(EmuType::RM_GET, [this](EmuSession& s, const EmuFrame&) {
            std::lock_guard guard(lock);
            if (refuseGet)
                s.send(EmuType::RM_DONE, EmuPayload().u8(0x30).u8(5).str("printing from outside is off"));
            else
                s.send(EmuType::RM_INFO, encode());
            return true;
        });
        emu.on(EmuType::RM_SET, [this](EmuSession& s, const EmuFrame& f) {
            std::lock_guard guard(lock);
            const int value = f.payload.at(0);
            sets.push_back(value);
            // The value is recorded even when refused, but the state changes only on code 0: 1
            // switches on, 0 and 2 switch off, and 2 also clears the devices.
            if (setCode == 0) {
                on = value == 1;
                if (value == 2)
                    devices.clear();
            }
            s.send(EmuType::RM_DONE, EmuPayload().u8(0x31).u8(static_cast<unsigned>(setCode)).str(""));
            return true;
        });
        emu.on(EmuType::RM_INVITE, [this](EmuSession& s, const EmuFrame& f) {
            std::lock_guard guard(lock);
            const int dur = f.payload.at(0);
            invites.push_back(dur);
            // Taking back (0) is answered with code 0 even while `inviteCode` makes new
            // invitations fail.
            if (dur == 0 || inviteCode != 0) {
                s.send(EmuType::RM_DONE,
                       EmuPayload().u8(0x32).u8(dur == 0 ? 0u : static_cast<unsigned>(inviteCode)).str(""));
                return true;
            }
            s.send(EmuType::RM_INVITE_OK, EmuPayload()
                                              .str(std::string(16, 'b'))
                                              .bytes(Bytes(32, 0x11))
                                              .bytes(Bytes(code.begin(), code.end()))
                                              .u16(static_cast<unsigned>(lifeS)));
            return true;
        });
        emu.on(EmuType::RM_DEVICE, [this](EmuSession& s, const EmuFrame& f) {
            std::lock_guard guard(lock);
            RmFingerprint fp{};
            // Payload layout: the action in byte 0, the fingerprint in bytes 1 to 8, the duration
            // in byte 9. The copy needs at least nine bytes.
            std::copy(f.payload.begin() + 1, f.payload.begin() + 9, fp.begin());
            deviceOps.emplace_back(f.payload.at(0), fp);
            deviceDurations.push_back(f.payload.at(9));
            s.send(EmuType::RM_DONE, EmuPayload().u8(0x33).u8(0).str(""));
            return true;
        });
    }
    // Returns a copy made under the lock, so a test can compare it at leisure while further
    // requests come in.
    template <class T> T read(T EmuOffice::*field) const {
        std::lock_guard guard(lock);
        return this->*field;
    }
};

// Member order matters. The clock comes before the override and the loop built from it, and `dir`
// comes first so that the driver's files outlive the driver.
struct OfficeFixture : ::testing::Test {
    TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000, 1'800'000'000'000);
    ClockOverride over{clock};
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    std::unique_ptr<PrinterEmulator> printer;
    EmuOffice office;
    std::unique_ptr<Driver> driver;

    void SetUp() override {
        useTestKey();
        L10n::shared().setLanguage("en", {});
        // Installed before the driver exists, so work the driver posts to the main actor from its
        // first moment has a loop to land on.
        MainActor::install(loop);
        PrinterEmulator::Options o;
        o.key = testKey();
        o.proto = 5;
        o.serial = officeSerial;
        // Serial, firmware and address repeat what board() says. Keep them equal, or the status
        // and the found record would describe different printers.
        o.statusJson =
            R"({"sn":"AABBCCDDEEFF","fw":"2.4.1","ip":"127.0.0.1","state":"idle","paper":1,"remote":1})";
        printer = std::make_unique<PrinterEmulator>(std::move(o));
        // The handlers are in place before listen() opens the port, so no request can meet an
        // emulator that does not know the office yet.
        office.install(*printer);
        const int port = printer->listen("127.0.0.1");

        auto options =
            quietDriverOptions(dir / "home", std::make_shared<Defaults>(dir / "defaults.json"), clock);
        options.printerPort = port;
        driver = std::make_unique<Driver>(std::move(options));
        // Hands the driver the printer's record directly, so tests need no search of the network.
        driver->directory().found(board());
    }
    void TearDown() override {
        driver.reset();
        // Runs what the driver's end left queued while the main actor is still installed. It is
        // taken out after that.
        loop->runUntilIdle();
        MainActor::install(nullptr);
    }

    // `on` may be nullopt for a printer whose remote state is not known. Tests change the returned
    // copy, such as its `remoteEvents`, and publish it.
    static BoardInfo board(std::optional<bool> on = true) {
        BoardInfo b;
        b.serial = officeSerial;
        b.ip = "127.0.0.1";
        b.firmware = "2.4.1";
        b.proto = 5;
        b.remoteOn = on;
        b.remoteLink = 3;
        return b;
    }

    // Runs the main actor until `done` holds; false (the test fails) after 30 s of real time.
    bool settle(const std::function<bool()>& done) {
        return test::settle(*loop, done, std::chrono::seconds(30));
    }
    // Steps the manual clock and runs the timers that fell due.
    void step(std::int64_t ms) {
        // The clock jumps the whole way before any timer runs. Replies from the printer take real
        // time, so a step that sets off a request needs settle() after it.
        clock->advance(ms);
        loop->runUntilIdle();
    }
    // Counts since the emulator was made and never starts over, so tests compare running totals.
    std::size_t count(EmuType type) const {
        std::size_t n = 0;
        for (auto t : printer->receivedTypes())
            n += t == type;
        return n;
    }
};

} // namespace vantrel::test
