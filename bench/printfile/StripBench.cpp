// The print-a-file window's thumbnail strip on real text PDFs (Ghostscript sets them at bench
// time), offscreen: from a new window to its first thumbnail, for 3 and 2,000 pages, and the peak
// resident memory that costs (the process's high-water mark is reset before each round). The
// strip builds only the cells in view, so the 2,000-page document should cost about what the
// 3-page one does. Counters: firstThumbMs, peakMb (the high-water mark after the round), cells
// (the thumbnail cells that exist) and refreshMs (one redraw of the window after a change of the
// model, as every delivered preview makes).
#include "PrintFile/PreviewPane.h"
#include "PrintFile/PrintFileWindow.h"
#include "RealDocs.h"
#include "Runtime/MainActor.h"
#include "Shell/QtExecutor.h"
#include "TableHost.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

using namespace vantrel;

namespace {

using Steady = std::chrono::steady_clock;

const bench::BenchDir& dir() {
    static const bench::BenchDir made;
    return made;
}

std::optional<std::string> textPdf(int pages) {
    static std::map<int, std::optional<std::string>> made;
    if (!made.contains(pages)) {
        auto pdf = bench::textPdf(dir(), pages);
        if (pdf) {
            const std::string named = dir().file("strip-" + std::to_string(pages) + ".pdf");
            std::filesystem::rename(*pdf, named);
            pdf = named;
        }
        made[pages] = pdf;
    }
    return made[pages];
}

double peakRssMb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            status >> kb;
            return kb / 1024;
        }
    }
    return 0;
}

// The high-water mark starts again from what the process holds now.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void firstThumbnail(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    const auto pdf = textPdf(pages);
    if (!pdf) {
        state.SkipWithError("Ghostscript could not make the document");
        return;
    }
    MainActor::install(std::make_shared<QtExecutor>());
    auto host = std::make_shared<test::TableHost>();
    double firstMs = 0, peak = 0, cells = 0, refreshMs = 0;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        resetPeak();
        const auto start = Steady::now();
        FilePick pick;
        pick.name = "text.pdf";
        pick.files = {*pdf};
        pick.pages = pages;
        PrintFileWindow::Parts parts;
        parts.screen = QRect(0, 0, 1440, 875);
        auto window = std::make_unique<PrintFileWindow>(
            pick, host, [](const PrintChoice&) { return false; }, [](bool) {}, parts);
        window->show();
        window->start();
        const auto deadline = start + std::chrono::seconds(120);
        while (!window->model().worker().thumb(0) && Steady::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!window->model().worker().thumb(0)) {
            state.SkipWithError("no thumbnail");
            break;
        }
        firstMs += std::chrono::duration<double, std::milli>(Steady::now() - start).count();
        peak = std::max(peak, peakRssMb());
        cells = static_cast<double>(window->preview()->builtCells());
        const auto redraw = Steady::now();
        for (int i = 0; i < 10; ++i) {
            window->refresh();
            QCoreApplication::processEvents();
        }
        refreshMs += std::chrono::duration<double, std::milli>(Steady::now() - redraw).count() / 10;
        window.reset();
        QCoreApplication::processEvents();
    }
    state.counters["firstThumbMs"] =
        firstMs / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    state.counters["peakMb"] = peak;
    state.counters["cells"] = cells;
    state.counters["refreshMs"] =
        refreshMs / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
    MainActor::install(nullptr);
}

} // namespace

BENCHMARK(firstThumbnail)->Arg(3)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
