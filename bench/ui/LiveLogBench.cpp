// The live log view under a steady stream: one thread logs 2,000 lines a second through the app's real
// log writer for 10 s (VANTREL_BENCH_SECONDS) while the view is on screen (offscreen platform). A 2 ms
// timer on the main thread measures the longest stall of the event loop; the same stream without the
// view is the reference, so the view's own cost is the difference. Counters: longest stall with and
// without the view (ms), peak resident memory (MB), lines logged and lines the view received (a lost
// line shows as a difference).
#include "Driver/AppLog.h"
#include "Screens/LiveLogView.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace vantrel;
using Steady = std::chrono::steady_clock;

constexpr int linesPerSecond = 2000;

int seconds() {
    const char* env = std::getenv("VANTREL_BENCH_SECONDS");
    return env ? std::max(1, std::atoi(env)) : 10;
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
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

struct Run {
    double stallMs = 0;
    std::uint64_t written = 0;
};

// Logs at the steady rate for the run's length while the event loop turns; the longest gap between
// two ticks of a 2 ms timer is the stall.
Run stream(AppLog& log) {
    std::atomic<std::uint64_t> written{0};
    std::atomic<bool> done{false};
    const int total = linesPerSecond * seconds();
    std::thread writer([&] {
        const auto start = Steady::now();
        for (int i = 0; i < total; ++i) {
            std::this_thread::sleep_until(start +
                                          std::chrono::microseconds(i * 1'000'000LL / linesPerSecond));
            log.write('I', "job 20261217T090341007-4f2a9c: page " + std::to_string(i) +
                               " sent (412 KB), the printer answered in 3 ms");
            written.fetch_add(1);
        }
        done.store(true);
    });
    Run run;
    auto last = Steady::now();
    QTimer tick;
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Steady::now();
        run.stallMs = std::max(run.stallMs, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    tick.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done.load())
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    writer.join();
    run.written = written.load();
    return run;
}

void liveLogStream(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir dir;
        AppLog log(dir.path().toStdString() + "/logs");
        const Run reference = stream(log);

        LiveLog::Hooks hooks{.offMain = {}, .toMain = [](std::function<void()> fn) {
                                 QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
                             }};
        LiveLogView view(log, nullptr, hooks);
        view.resize(560, 280);
        view.show();
        const auto start = Steady::now();
        while (!view.log().loaded() && Steady::now() - start < std::chrono::seconds(10))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const Run live = stream(log);
        // Whatever is still on its way arrives within a few turns; a line that never does is lost.
        while (view.log().added() < live.written &&
               Steady::now() - start < std::chrono::seconds(seconds() + 20))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.counters["stall_ms"] = live.stallMs;
        state.counters["stall_ref_ms"] = reference.stallMs;
        state.counters["peak_rss_mb"] = peakRssMb();
        state.counters["logged"] = static_cast<double>(live.written);
        state.counters["received"] = static_cast<double>(view.log().added());
        state.counters["shown"] = static_cast<double>(view.log().lines().size());
    }
}

BENCHMARK(liveLogStream)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
