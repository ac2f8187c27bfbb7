// Cost per A4 page at 600 dpi of each stage of the page pipeline (placement, halftone,
// stroke weight, line coding, DEFLATE) and of the whole encoder, on a text-like, a
// photo-like and a blank gray page and on real pages: a page of text (set in Times by
// Ghostscript from PostScript written at bench time) and a photo (a JPEG the bench draws,
// in a PDF drawn by MuPDF), against a memcpy of the same gray page in the
// same run: the memory-bandwidth bound of anything that reads the page once.
//
//   build/release/bench/page/page_bench --benchmark_counters_tabular=true
//
// Every benchmark reports the gray page's size as bytes processed, so the bytes_per_second
// column compares directly with the memcpy's. The whole-page benchmark also reports the
// encoder's own peak heap use per page (the rendered gray page, held by the page source,
// not counted) as peak_heap_MiB: the encoder and the page run as in a job, their memory
// kept from page to page, so it is what each page after the first still allocates
// (first_page_heap_MiB is the first page's, most of it reserved and never touched). The sheet preview of the
// print-a-file window runs on the same pages; ratios.py sets it against the whole encoder.
#include "../support/BenchPages.h"
#include "../support/RealDocs.h"
#include "Codec/Zlib.h"
#include "Raster/DeviceGrid.h"
#include "Raster/PageEncoder.h"
#include "Raster/PagePlacer.h"
#include "Raster/PageSource.h"
#include "Raster/SheetPreview.h"
#include "Raster/StrokeWeight.h"
#include "Vtl/VtlPageCoder.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <new>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Heap accounting for the peak-memory figure.
namespace {
std::atomic<std::int64_t> heapNow{0};
std::atomic<std::int64_t> heapPeak{0};

void* counted(void* p) {
    if (!p) {
        throw std::bad_alloc();
    }
    const auto now = heapNow.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                     static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
// Pairs with counted(std::malloc(...)) in the replaced operator new below.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void uncounted(void* p) {
    if (p) {
        heapNow.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
        std::free(p);
    }
}
#pragma GCC diagnostic pop
} // namespace

void* operator new(std::size_t n) {
    return counted(std::malloc(n));
}
void* operator new[](std::size_t n) {
    return counted(std::malloc(n));
}
void operator delete(void* p) noexcept {
    uncounted(p);
}
void operator delete[](void* p) noexcept {
    uncounted(p);
}
void operator delete(void* p, std::size_t) noexcept {
    uncounted(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    uncounted(p);
}

namespace vantrel {
namespace {

constexpr PageSizePt a4{595.28, 841.89};
using bench::photoPage;
using bench::sheetH;
using bench::sheetW;
using bench::textPage;

enum Kind { text = 0, photo = 1, blank = 2, realText = 3, realPhoto = 4 };
const char* const kindNames[] = {"text", "photo", "blank", "gstext", "muphoto"};
constexpr int kindCount = 5;

// A photo the bench draws (an 8-megapixel JPEG in a one-page PDF made by mutool), drawn
// by MuPDF at 600 dpi in gray; nothing when a tool fails.
std::shared_ptr<GrayPage> mupdfPhotoPage() {
    const bench::BenchDir dir;
    const auto pdf = dir.ok() ? bench::photoPdf(dir, 1) : std::nullopt;
    return pdf ? bench::mupdfPage(dir, *pdf, 1) : nullptr;
}

// The page of `kind`; nothing when it cannot be made here (Ghostscript missing).
const GrayPage* pageOrNull(int kind) {
    static const std::shared_ptr<GrayPage> pages[] = {textPage(), photoPage(),
                                                      GrayPage::white(sheetW, sheetH, false),
                                                      bench::ghostscriptTextPage(), mupdfPhotoPage()};
    return pages[kind].get();
}

const GrayPage& page(int kind) {
    return *pageOrNull(kind);
}

// Skips the benchmark when its page cannot be made.
bool havePage(benchmark::State& state, int kind) {
    if (pageOrNull(kind) == nullptr) {
        state.SkipWithError("Ghostscript or MuPDF could not make the page");
        return false;
    }
    return true;
}

std::shared_ptr<const Halftone> halftone(std::int64_t darkness) {
    return std::make_shared<const Halftone>(247, 0, darkness);
}

std::shared_ptr<const PagePlacer> placer(std::int64_t darkness = 0) {
    return std::make_shared<const PagePlacer>(halftone(darkness), PlacementSettings{}, PageGeometry::a4());
}

void perPage(benchmark::State& state, int kind) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * page(kind).width *
                            page(kind).height);
    state.SetLabel(kindNames[kind]);
}

// The halftoned rows of a page, as the line coder gets them.
const Bytes& bits(int kind) {
    static Bytes made[kindCount];
    Bytes& b = made[kind];
    if (b.empty()) {
        const auto p = placer();
        const GrayPage& g = page(kind);
        const auto l = p->plan(g.width, g.height, PlaceMode::actual, 0);
        b.resize(static_cast<std::size_t>(DeviceGrid::stride * DeviceGrid::a4HeightPx));
        std::vector<std::uint8_t> gray(static_cast<std::size_t>(DeviceGrid::widthPx));
        for (std::int64_t y = 0; y < DeviceGrid::a4HeightPx; ++y) {
            p->produceRow(g.pixels.data(), g.stride, l, y, b.data() + y * DeviceGrid::stride, gray.data());
        }
    }
    return b;
}

const Bytes& coded(int kind) {
    static Bytes made[kindCount];
    if (made[kind].empty()) {
        VtlPageCoder coder(static_cast<int>(DeviceGrid::stride), static_cast<int>(DeviceGrid::a4HeightPx),
                           true);
        for (std::int64_t y = 0; y < DeviceGrid::a4HeightPx; ++y) {
            coder.writeLine(bits(kind).data() + y * DeviceGrid::stride);
        }
        made[kind] = coder.finish();
    }
    return made[kind];
}

void BM_MemcpyGrayPage(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    if (!havePage(state, kind)) {
        return;
    }
    const GrayPage& g = page(kind);
    Bytes copy(g.pixels.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), g.pixels.data(), g.pixels.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    perPage(state, kind);
}

void BM_Placement(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    if (!havePage(state, kind)) {
        return;
    }
    const PlaceMode mode = state.range(1) ? PlaceMode::fit : PlaceMode::actual;
    const GrayPage& g = page(kind);
    const auto p = placer();
    const auto l = p->plan(g.width, g.height, mode, 4.0);
    std::vector<std::uint8_t> gray(static_cast<std::size_t>(DeviceGrid::widthPx));
    for (auto _ : state) {
        for (std::int64_t y = 0; y < DeviceGrid::a4HeightPx; ++y) {
            p->produceGray(g.pixels.data(), g.stride, l, y, gray.data());
            benchmark::DoNotOptimize(gray.data());
        }
    }
    perPage(state, kind);
}

void BM_Halftone(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    if (!havePage(state, kind)) {
        return;
    }
    const GrayPage& g = page(kind);
    const auto p = placer();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(DeviceGrid::stride));
    for (auto _ : state) {
        for (std::int64_t y = 0; y < DeviceGrid::a4HeightPx; ++y) {
            p->ditherGray(g.row(y), y, out.data());
            benchmark::DoNotOptimize(out.data());
        }
    }
    perPage(state, kind);
}

// Placement, stroke weight and halftone together, as the encoder runs them with a darkness.
void BM_StrokeWeight(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    if (!havePage(state, kind)) {
        return;
    }
    const GrayPage& g = page(kind);
    const auto p = placer(3);
    const auto l = p->plan(g.width, g.height, PlaceMode::actual, 0);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(DeviceGrid::stride));
    for (auto _ : state) {
        StrokeWeight stroke(p, g.pixels.data(), g.stride, l, 3);
        for (std::int64_t y = 0; y < DeviceGrid::a4HeightPx; ++y) {
            stroke.produceRow(y, out.data());
            benchmark::DoNotOptimize(out.data());
        }
    }
    perPage(state, kind);
}

void BM_LineCoding(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    if (!havePage(state, kind)) {
        return;
    }
    const bool v32 = state.range(1) != 0;
    const Bytes& b = bits(kind);
    std::size_t size = 0;
    for (auto _ : state) {
        VtlPageCoder coder(static_cast<int>(DeviceGrid::stride), static_cast<int>(DeviceGrid::a4HeightPx),
                           v32);
        for (std::int64_t y = 0; y < DeviceGrid::a4HeightPx; ++y) {
            coder.writeLine(b.data() + y * DeviceGrid::stride);
        }
        size = coder.finish().size();
    }
    state.counters["coded_KiB"] = static_cast<double>(size) / 1024;
    perPage(state, kind);
}

void BM_Deflate(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    if (!havePage(state, kind)) {
        return;
    }
    const Bytes& c = coded(kind);
    Bytes out; // the page's buffer, reused as a job reuses it
    for (auto _ : state) {
        Zlib::compress(c, out);
    }
    const std::size_t size = out.size();
    state.counters["zlib_KiB"] = static_cast<double>(size) / 1024;
    perPage(state, kind);
}

// A source that hands out the already rendered page, so that rendering is not counted.
class ReadyPage : public PageSource {
public:
    explicit ReadyPage(std::shared_ptr<GrayPage> page) : page_(std::move(page)) {}
    std::int64_t pageCount() const override { return 1; }
    PageSizePt pageSizePt(std::int64_t) override { return a4; }
    std::shared_ptr<GrayPage> renderGray(std::int64_t, double) override { return page_; }
    void close() override {}

private:
    std::shared_ptr<GrayPage> page_;
};

void BM_WholePage(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    if (!havePage(state, kind)) {
        return;
    }
    const std::int64_t darkness = state.range(1);
    const GrayPage& g = page(kind);
    ReadyPage source(std::make_shared<GrayPage>(g.width, g.height, g.stride, g.pixels, false));
    const PageEncoder encoder(halftone(darkness), PlacementSettings{}, false, 4.0);
    VtlPage out;
    // The first page grows the encoder's and the page's memory; the pages after it only use it.
    std::int64_t base = heapNow.load();
    heapPeak.store(base);
    encoder.encode(
        source, 0, true, [] { return true; }, out);
    state.counters["first_page_heap_MiB"] = static_cast<double>(heapPeak.load() - base) / (1 << 20);
    std::int64_t peak = 0;
    for (auto _ : state) {
        base = heapNow.load();
        heapPeak.store(base);
        encoder.encode(
            source, 0, true, [] { return true; }, out);
        peak = std::max(peak, heapPeak.load() - base);
    }
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["zlib_KiB"] = static_cast<double>(out.zlib.size()) / 1024;
    perPage(state, kind);
}

// The print-a-file window's preview of the same page (700 pixels high, as the window shows
// it): the same rows as printing, counted into the picture instead of coded. bench/page/ratios.py
// sets it against BM_WholePage of the same page and darkness.
void BM_SheetPreview(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    if (!havePage(state, kind)) {
        return;
    }
    const std::int64_t darkness = state.range(1);
    const GrayPage& g = page(kind);
    ReadyPage source(std::make_shared<GrayPage>(g.width, g.height, g.stride, g.pixels, false));
    const auto tone = halftone(darkness);
    std::int64_t peak = 0;
    for (auto _ : state) {
        const std::int64_t base = heapNow.load();
        heapPeak.store(base);
        benchmark::DoNotOptimize(
            SheetPreview::make(source, 0, tone, PlacementSettings{}, false, 4.0, 700, [] { return true; }));
        peak = std::max(peak, heapPeak.load() - base);
    }
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1 << 20);
    perPage(state, kind);
}

void kinds(benchmark::internal::Benchmark* b) {
    for (int k : {text, photo, blank, realText, realPhoto}) {
        b->Arg(k);
    }
}
void kindsAnd(benchmark::internal::Benchmark* b, std::vector<std::int64_t> second) {
    for (int k : {text, photo, blank, realText, realPhoto}) {
        for (std::int64_t s : second) {
            b->Args({k, s});
        }
    }
}

BENCHMARK(BM_MemcpyGrayPage)->Apply(kinds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Placement)->Apply([](auto* b) {
                           kindsAnd(b, {0, 1});
                       }) -> ArgNames({"kind", "fit"}) -> Unit(benchmark::kMillisecond);
BENCHMARK(BM_Halftone)->Apply(kinds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrokeWeight)->Apply(kinds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineCoding)->Apply([](auto* b) {
                            kindsAnd(b, {0, 1});
                        }) -> ArgNames({"kind", "v32"}) -> Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deflate)->Apply(kinds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholePage)->Apply([](auto* b) {
                           kindsAnd(b, {0, 3});
                       }) -> ArgNames({"kind", "darkness"}) -> Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetPreview)->Apply([](auto* b) {
                              kindsAnd(b, {0, 3});
                          }) -> ArgNames({"kind", "darkness"}) -> Unit(benchmark::kMillisecond);

} // namespace
} // namespace vantrel

BENCHMARK_MAIN();
