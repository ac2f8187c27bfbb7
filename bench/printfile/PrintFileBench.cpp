// The print-a-file window's preview on real text PDFs (Ghostscript sets them at bench time):
// the time from a new document to its first stage picture, for 1 and 300 pages, against
// pdftoppm drawing the same first page at 600 dpi in gray (the target is at most 1.0x), and how
// many thumbnails the worker makes a second.
#include "PrintFile/PreviewWorker.h"
#include "RealDocs.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

using namespace vantrel;

namespace {

const bench::BenchDir& dir() {
    static const bench::BenchDir made;
    return made;
}

// A text PDF of `pages` pages, made once.
std::optional<std::string> textPdf(int pages) {
    static std::map<int, std::optional<std::string>> made;
    if (!made.contains(pages)) {
        auto pdf = bench::textPdf(dir(), pages);
        if (pdf) {
            const std::string named = dir().file("text-" + std::to_string(pages) + ".pdf");
            std::filesystem::rename(*pdf, named);
            pdf = named;
        }
        made[pages] = pdf;
    }
    return made[pages];
}

// Pages delivered for the generation the bench waits for.
struct Deliveries {
    std::mutex lock;
    std::condition_variable changed;
    std::int64_t generation = 0;
    int count = 0;
    void expect(std::int64_t next) {
        std::lock_guard guard(lock);
        generation = next;
        count = 0;
    }
    bool await(int n) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(120), [&] { return count >= n; });
    }
};

std::shared_ptr<PreviewWorker> startWorker(const std::shared_ptr<Deliveries>& seen) {
    auto worker = PreviewWorker::make();
    worker->setDeliver([seen](std::int64_t, std::int64_t generation) {
        std::lock_guard guard(seen->lock);
        if (generation != seen->generation)
            return;
        ++seen->count;
        seen->changed.notify_all();
    });
    worker->start();
    return worker;
}

void firstStage(benchmark::State& state) {
    const auto pdf = textPdf(static_cast<int>(state.range(0)));
    if (!pdf) {
        state.SkipWithError("Ghostscript could not make the document");
        return;
    }
    for (auto _ : state) {
        auto seen = std::make_shared<Deliveries>();
        auto worker = startWorker(seen);
        worker->want(0, {});
        seen->expect(1); // a new worker's first generation
        worker->regenerate(PreviewDoc::pdf(*pdf), PreviewLook{});
        if (!seen->await(1) || !worker->big(0)) {
            state.SkipWithError("no stage picture");
            break;
        }
        worker->stop();
        worker->awaitEnded(60'000);
    }
}

void pdftoppmFirstPage(benchmark::State& state) {
    const auto pdf = textPdf(static_cast<int>(state.range(0)));
    if (!pdf) {
        state.SkipWithError("Ghostscript could not make the document");
        return;
    }
    for (auto _ : state) {
        if (!bench::run({"pdftoppm", "-r", "600", "-gray", "-f", "1", "-l", "1", *pdf, dir().file("ppm")})) {
            state.SkipWithError("pdftoppm failed");
            break;
        }
    }
}

void thumbnails(benchmark::State& state) {
    const auto pdf = textPdf(20);
    if (!pdf) {
        state.SkipWithError("Ghostscript could not make the document");
        return;
    }
    auto seen = std::make_shared<Deliveries>();
    auto worker = startWorker(seen);
    std::vector<std::int64_t> all;
    for (std::int64_t page = 0; page < 20; ++page)
        all.push_back(page);
    PreviewLook look;
    worker->want(-1, all);
    for (auto _ : state) {
        look.darkness = look.darkness == 0 ? 1 : 0; // a new generation each round
        seen->expect(worker->generation() + 1);     // only the bench calls regenerate
        worker->regenerate(PreviewDoc::pdf(*pdf), look);
        if (!seen->await(20)) {
            state.SkipWithError("thumbnails did not come");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 20);
    worker->stop();
    worker->awaitEnded(60'000);
}

} // namespace

BENCHMARK(firstStage)->Arg(1)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(pdftoppmFirstPage)->Arg(1)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(thumbnails)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
