// A rename round trip as the user makes it: the rename sheet opens over the app's driver, the name is
// typed, Save sends it with the printer protocol's SET (session, authentication, status, SET, close)
// to a printer emulator on 127.0.0.1, and the answer closes the sheet. Also the sheet's check of one
// keystroke (NFC, counts, Cc/Cf, same-name) for a 32-character name.
#include "Driver/Driver.h"
#include "Printer/RenameSheet.h"
#include "Runtime/MainActor.h"
#include "Runtime/RunLoop.h"
#include "Support/PrinterEmulator.h"
#include "Support/TempDir.h"
#include "Support/TestKey.h"

#include <QLineEdit>
#include <benchmark/benchmark.h>

namespace {

using namespace vantrel;

constexpr const char* serial = "A1B2C3D4E5F6";

// The emulator and the driver are built once, outside the timed loop, so an iteration covers only
// one sheet from its construction to its destruction.
void renameRoundTrip(benchmark::State& state) {
    test::useTestKey();
    test::TempDir dir;
    auto loop = std::make_shared<RunLoop>();
    MainActor::install(loop);
    test::PrinterEmulator::Options o;
    o.key = test::testKey();
    o.serial = serial;
    test::PrinterEmulator emu(o);
    std::mutex lock;
    std::string name = "Start";
    // Takes the lock itself, so it must not be called while the lock is held: std::mutex is not
    // recursive.
    auto status = [&] {
        std::lock_guard guard(lock);
        return R"({"sn":")" + std::string(serial) + R"(","fw":"2.4.1","proto":5,"name":")" + name + R"("})";
    };
    emu.setStatusJson(status());
    emu.on(test::EmuType::SET, [&](test::EmuSession& s, const test::EmuFrame& f) {
        test::EmuCursor in(f.payload);
        // Skips the byte that stands before the name in the SET payload.
        in.u8();
        {
            // This guard ends with its block, before status() below locks the same mutex. Held any
            // longer, the handler would block on itself.
            std::lock_guard guard(lock);
            name = in.str();
        }
        emu.setStatusJson(status());
        s.send(test::EmuType::SET_DONE, test::EmuPayload().u8(1).u8(0).str(""));
        return true;
    });
    Driver::Options options;
    options.home = dir / "home";
    options.defaults = std::make_shared<Defaults>(dir / "defaults.json");
    options.installLog = false;
    options.hooks.interfaces = [] { return std::vector<NetInterface>{}; };
    options.hooks.cableSerials = [] { return std::vector<std::string>{}; };
    options.printerPort = emu.listen("127.0.0.1");
    options.probePort = emu.listenHttp("127.0.0.1");
    {
        // The block destroys the driver while the loop is still installed, and only then is the
        // loop drained and the main actor cleared.
        Driver driver(std::move(options));
        BoardInfo record;
        record.serial = serial;
        record.ip = "127.0.0.1";
        record.proto = 5;
        record.firmware = "2.4.1";
        driver.directory().found(record);
        int round = 0;
        for (auto _ : state) {
            bool closed = false;
            BoardInfo b = record;
            // The old name is the one typed a round earlier: the first sheet opens on "Name 0" and
            // types "Name 1", the next opens on "Name 1" and types "Name 2". The typed name
            // therefore always differs from the board's.
            b.name = "Name " + std::to_string(round);
            RenameSheet sheet(driver.printersFace(), serial, b, false, [&] { closed = true; });
            sheet.field()->setText(QString::fromStdString("Name " + std::to_string(++round)));
            sheet.save();
            // Closing means success. A sheet that is no longer busy but still open has failed, and
            // the wait ends there too instead of hanging.
            loop->runUntil([&] { return closed || !sheet.busy(); });
            if (!closed) {
                state.SkipWithError(
                    ("the printer did not take the name: " + sheet.error().value_or("?")).c_str());
                break;
            }
        }
    }
    loop->runUntilIdle();
    MainActor::install(nullptr);
}

void keystroke(benchmark::State& state) {
    RenameSheetModel::Facts facts;
    facts.serial = serial;
    facts.board = BoardInfo{};
    facts.board->name = "Old";
    // Reports no other printer with the name, so no lookup cost enters the figure.
    facts.sameName = [](const std::string&, const std::string&) { return std::vector<std::string>{}; };
    // The three accented letters take two bytes each in UTF-8, so the byte count is three above
    // the character count.
    const std::string text = "Reception printer on floor \u00E9\u00E8\u00EA 12";
    for (auto _ : state)
        benchmark::DoNotOptimize(RenameSheetModel::view(facts, text, false, std::nullopt));
}

// Real time, because waiting for the printer's answer uses hardly any CPU time.
BENCHMARK(renameRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(keystroke)->Unit(benchmark::kMicrosecond);

} // namespace
