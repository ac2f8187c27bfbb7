// A driver on a manual clock whose chosen printer is a printer emulator on loopback that keeps the
// print shift: SET key 2 (x, y as 16-bit two's complement, hundredths of a millimetre) is stored as
// the status record's "cal" pair, unless the test makes it refuse. The test's main actor is a
// RunLoop; `settle` runs it until a condition holds and fails (never hangs) when it does not
// within 10 s.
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

inline constexpr const char* calSerial = "AABBCC112233";

struct ScreensFixture : ::testing::Test {
    TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000, 1'800'000'000'000);
    ClockOverride over{clock};
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    std::unique_ptr<PrinterEmulator> printer;
    std::unique_ptr<Driver> driver;
    std::shared_ptr<Defaults> defaults;

    std::mutex lock;
    std::optional<std::pair<int, int>> cal{{120, -50}}; // what the printer keeps
    int refuseCode = 0;                                 // SET_DONE code; 0 takes the value
    std::string refuseMessage;
    std::vector<std::pair<int, int>> writes;

    virtual int proto() const { return 3; }

    std::string statusJson() {
        std::lock_guard guard(lock);
        std::string json =
            std::string(R"({"sn":")") + calSerial + R"(","fw":"2.4.1","ip":"127.0.0.1","state":"idle")";
        if (cal)
            json += ",\"cal\":[" + std::to_string(cal->first) + "," + std::to_string(cal->second) + "]";
        return json + "}";
    }

    void SetUp() override {
        useTestKey();
        L10n::shared().setLanguage("en", {});
        MainActor::install(loop);
        PrinterEmulator::Options o;
        o.key = testKey();
        o.proto = proto();
        o.serial = calSerial;
        o.statusJson = statusJson();
        printer = std::make_unique<PrinterEmulator>(std::move(o));
        printer->on(EmuType::SET, [this](EmuSession& s, const EmuFrame& f) {
            EmuCursor in(f.payload);
            const unsigned key = in.u8();
            auto signed16 = [](unsigned v) {
                return v >= 0x8000 ? static_cast<int>(v) - 0x10000 : static_cast<int>(v);
            };
            int code = 0;
            std::string message;
            if (key == 2) {
                const int x = signed16(in.u16());
                const int y = signed16(in.u16());
                std::lock_guard guard(lock);
                writes.emplace_back(x, y);
                code = refuseCode;
                message = refuseMessage;
                if (code == 0)
                    cal = {x, y};
            }
            if (code == 0)
                printer->setStatusJson(statusJson());
            s.send(EmuType::SET_DONE, EmuPayload().u8(key).u8(static_cast<unsigned>(code)).str(message));
            return true;
        });
        const int port = printer->listen("127.0.0.1");

        defaults = std::make_shared<Defaults>(dir / "defaults.json");
        defaults->set("printerSerial", calSerial);
        auto options = quietDriverOptions(dir / "home", defaults, clock);
        options.printerPort = port;
        driver = std::make_unique<Driver>(std::move(options));
        driver->directory().found(board());
        driver->publish(board());
    }
    void TearDown() override {
        driver.reset();
        loop->runUntilIdle();
        MainActor::install(nullptr);
    }

    // The record as the driver would read it now.
    BoardInfo board() {
        const std::string json = statusJson();
        BoardInfo b =
            BoardInfo::parse(ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
        b.serial = calSerial;
        b.ip = "127.0.0.1";
        b.proto = proto();
        return b;
    }

    bool settle(const std::function<bool()>& done) {
        return test::settle(*loop, done, std::chrono::seconds(10));
    }
};

} // namespace vantrel::test
