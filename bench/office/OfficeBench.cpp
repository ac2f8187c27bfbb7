// What the Office converter adds to LibreOffice itself: a one-line text document (RTF)
// converted through the converter's plain road and macro road, on a cold (fresh) and a
// warm profile, each against `soffice --headless --convert-to pdf` run directly on the
// same document and the same kind of profile in the same run; and how long a cancelled
// layout takes to come back once its flag is set.
//
//   build/release/bench/office/office_bench --benchmark_format=json > office.json
//   python3 bench/office/ratios.py office.json
#include "Office/OfficeConverter.h"
#include "Office/OfficeLayout.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/Thread.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

struct Place {
    fs::path root;
    Place() {
        std::string pattern = (fs::temp_directory_path() / "office-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        std::ofstream(root / "line.rtf") << "{\\rtf1\\ansi KEL VANTREL: one line of text.\\par}";
        std::ofstream big(root / "rows.csv");
        for (int row = 0; row < 20000; ++row) {
            big << "row " << row << ",a,b,c,d,e,f,g,h\n";
        }
    }
    ~Place() { fs::remove_all(root); }
    fs::path cache(const std::string& name) const { return root / name / "kel-vantrel"; }
};

const Place& place() {
    static Place p;
    return p;
}

OfficeConverter::Settings settingsFor(const fs::path& cache) {
    OfficeConverter::Settings s;
    s.cacheDir = cache;
    fs::create_directories(cache);
    fs::permissions(cache.parent_path(), fs::perms::owner_all);
    fs::permissions(cache, fs::perms::owner_all);
    return s;
}

// A warm profile, made once.
const fs::path& warmCache() {
    static const fs::path cache = [] {
        const fs::path c = place().cache("warm");
        OfficeConverter converter(settingsFor(c));
        if (!converter.warmUp()) {
            std::abort();
        }
        return c;
    }();
    return cache;
}

// The cache folder for one iteration: a copy of the warm one, or a fresh one.
fs::path cacheFor(bool warm) {
    const fs::path c = place().cache("run");
    fs::remove_all(c.parent_path());
    fs::create_directories(c.parent_path());
    if (warm) {
        fs::copy(warmCache(), c, fs::copy_options::recursive);
    }
    settingsFor(c);
    return c;
}

// soffice itself: --convert-to on the same document and the same kind of profile.
void BM_DirectConvert(benchmark::State& state) {
    const bool warm = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path cache = cacheFor(warm);
        const fs::path out = cache / "out";
        fs::create_directories(out);
        OfficeConverter converter(settingsFor(cache));
        std::vector<std::string> argv{converter.soffice()->string()};
        argv.insert(argv.end(), OfficeLayout::flags.begin(), OfficeLayout::flags.end());
        argv.push_back("-env:UserInstallation=" + OfficeLayout::url(converter.profileDir()));
        argv.insert(argv.end(),
                    {"--convert-to", "pdf", "--outdir", out.string(), (place().root / "line.rtf").string()});
        state.ResumeTiming();
        ChildProcess soffice(argv[0], argv, {"TMPDIR=" + cache.string()});
        soffice.wait(Clock::never);
        state.PauseTiming();
        if (!fs::exists(out / "line.pdf")) {
            state.SkipWithError("no PDF");
        }
        state.ResumeTiming();
    }
    state.SetLabel(warm ? "warm" : "cold");
}

// The converter: open, one layout, dispose. Plain road (defaults) or macro road (landscape).
void BM_Converter(benchmark::State& state) {
    const bool warm = state.range(0) != 0;
    const bool macro = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path cache = cacheFor(warm);
        OfficeConverter converter(settingsFor(cache));
        state.ResumeTiming();
        std::optional<std::string> key;
        auto session = converter.open(place().root / "line.rtf", key);
        OfficeOptions options;
        if (macro) {
            options.turn = PageTurn::landscape;
        }
        const auto result = session->layout(options);
        session->dispose();
        if (!result.pdf) {
            state.SkipWithError("no PDF");
        }
    }
    state.SetLabel(std::string(warm ? "warm" : "cold") + (macro ? " macro" : " plain"));
}

// From setting the flag to the layout's return, with LibreOffice busy on a large sheet.
void BM_CancelLatency(benchmark::State& state) {
    const fs::path cache = cacheFor(true);
    OfficeConverter converter(settingsFor(cache));
    for (auto _ : state) {
        std::optional<std::string> key;
        auto session = converter.open(place().root / "rows.csv", key);
        auto flag = std::make_shared<CancelFlag>();
        std::chrono::steady_clock::time_point cancelledAt;
        Thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            cancelledAt = std::chrono::steady_clock::now();
            flag->cancel();
        });
        const auto result = session->layout({}, flag);
        const auto back = std::chrono::steady_clock::now();
        canceller.join();
        session->dispose();
        if (!result.canceled) {
            state.SkipWithError("finished before the cancel");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(back - cancelledAt).count());
    }
}

BENCHMARK(BM_DirectConvert)->Arg(0)->Arg(1)->ArgName("warm")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Converter)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->ArgNames({"warm", "macro"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CancelLatency)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vantrel

BENCHMARK_MAIN();
