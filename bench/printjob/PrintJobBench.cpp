// A whole print job to the printer emulator over loopback TCP: a 20-page text job and
// a 5-page photo job (A4 at 600 dpi), against the page encoder alone on the same pages
// in the same run. The job's overhead (session, waiting for each PAGE_GO, sending,
// JOB_END and JOB_DONE, and the emulator decoding every page on its side) is the ratio
// of the two times; the time to the first PAGE_DATA shows how soon the printer is busy.
//
//   build/release/bench/printjob/printjob_bench --benchmark_counters_tabular=true
//
// Counters: pages_per_s, first_data_ms (job start to the first PAGE_DATA the emulator
// received); the encode-only benchmarks report pages_per_s too.
#include "../support/BenchPages.h"
#include "Jobs/PrintJob.h"
#include "Raster/PageEncoder.h"
#include "Runtime/Clock.h"
#include "Support/PrinterEmulator.h"
#include "Support/TestKey.h"
#include "Vtl/TcpVtlLink.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

namespace vantrel {
namespace {

constexpr PageSizePt a4{595.28, 841.89};
// The same ready page for every index, as a rendered document hands it over.
class ReadyPages : public PageSource {
public:
    ReadyPages(std::shared_ptr<GrayPage> page, std::int64_t count) : page_(std::move(page)), count_(count) {}
    std::int64_t pageCount() const override { return count_; }
    PageSizePt pageSizePt(std::int64_t) override { return a4; }
    std::shared_ptr<GrayPage> renderGray(std::int64_t, double) override { return page_; }
    void close() override {}

private:
    std::shared_ptr<GrayPage> page_;
    std::int64_t count_;
};

std::shared_ptr<GrayPage> page(bool photo) {
    static const std::shared_ptr<GrayPage> pages[] = {bench::textPage(), bench::photoPage()};
    return pages[photo ? 1 : 0];
}

std::int64_t pagesOf(bool photo) {
    return photo ? 5 : 20;
}

void BM_EncodeOnly(benchmark::State& state) {
    const bool photo = state.range(0) == 1;
    ReadyPages source(page(photo), pagesOf(photo));
    const PageEncoder encoder(std::make_shared<const Halftone>(240, 0, 2), PlacementSettings{}, true, 5.0);
    for (auto _ : state)
        for (std::int64_t i = 0; i < source.pageCount(); ++i)
            benchmark::DoNotOptimize(encoder.encode(source, i, true, [] { return true; }));
    state.counters["pages_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * source.pageCount()), benchmark::Counter::kIsRate);
    state.SetLabel(photo ? "5-page photo" : "20-page text");
}

void BM_PrintJob(benchmark::State& state) {
    const bool photo = state.range(0) == 1;
    test::useTestKey();
    test::PrinterEmulator::Options options;
    options.key = test::testKey();
    double firstDataMs = 0;
    for (auto _ : state) {
        test::PrinterEmulator printer(options);
        const int port = printer.listen("127.0.0.1");
        auto job = std::make_shared<PrintJob>(
            "VT24A0001234", std::make_shared<const Halftone>(240, 0, 2), PlacementSettings{},
            [port] { return std::shared_ptr<VtlLink>(TcpVtlLink::connect("127.0.0.1", port)); });
        const auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point firstData{};
        printer.on(test::EmuType::PAGE_DATA, [&](test::EmuSession&, const test::EmuFrame&) {
            if (firstData == std::chrono::steady_clock::time_point{})
                firstData = std::chrono::steady_clock::now();
            return false;
        });
        const JobResult result = job->print(std::make_shared<ReadyPages>(page(photo), pagesOf(photo)));
        if (result.outcome != JobOutcome::printed)
            state.SkipWithError(result.message.c_str());
        firstDataMs += std::chrono::duration<double, std::milli>(firstData - start).count();
    }
    state.counters["pages_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * pagesOf(photo)), benchmark::Counter::kIsRate);
    state.counters["first_data_ms"] = firstDataMs / static_cast<double>(state.iterations());
    state.SetLabel(photo ? "5-page photo" : "20-page text");
}

BENCHMARK(BM_EncodeOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PrintJob)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
} // namespace vantrel

BENCHMARK_MAIN();
