// The tray app as a user meets it, run offscreen with private folders (AppHarness):
// - start: from spawning kel-vantrel until a second start is answered, which the app does only
//   once its tray icon and first window exist;
// - forward: one second start's record answered by the running copy, against a bare AF_UNIX
//   round trip of the same size on this machine;
// - idle: CPU time per second and resident memory of the running copy left alone for 3 s, in the
//   tray and with its window shown on the status tab;
// - the main window's drawing in this process (offscreen): one header frame, one repaint of the
//   status screen while a job prints, and the CPU a moving progress bar costs for 2 s.
#include "Root/Header.h"
#include "Shell/SingleCopy.h"
#include "Status/ProgressRow.h"
#include "Status/StatusScreen.h"
#include "Support/AppHarness.h"
#include "Text/L10n.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace vantrel;
using Clock = std::chrono::steady_clock;

namespace {

test::AppHarness::Options options() {
    test::AppHarness::Options o;
    o.program = VANTREL_APP_PROGRAM;
    return o;
}

std::filesystem::path meetingFolder(const test::AppHarness& app) {
    return app.runtimeDir() / std::string(SingleCopy::folderName);
}

bool answered(const test::AppHarness& app) {
    SingleCopy::Options quick;
    quick.retryFor = std::chrono::milliseconds(0);
    auto claim = SingleCopy::claim(meetingFolder(app), {"--tray"}, quick);
    return claim.forwarded;
}

long ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    long total = 0;
    for (int i = 1; in >> field; ++i) {
        if (i == 14 || i == 15)
            total += std::stol(field);
    }
    return total;
}

long rssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    }
    return 0;
}

void BM_StartToIconAndWindow(benchmark::State& state) {
    for (auto _ : state) {
        test::AppHarness app(options());
        const auto begin = Clock::now();
        const pid_t pid = app.start();
        test::AppHarness::eventually([&] { return answered(app); }, std::chrono::seconds(60));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        app.stop(pid);
    }
}
BENCHMARK(BM_StartToIconAndWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Forward(benchmark::State& state) {
    test::AppHarness app(options());
    const pid_t pid = app.start({"--tray"});
    test::AppHarness::eventually([&] { return answered(app); }, std::chrono::seconds(60));
    for (auto _ : state)
        benchmark::DoNotOptimize(answered(app));
    app.stop(pid);
}
BENCHMARK(BM_Forward)->Unit(benchmark::kMicrosecond);

// The reference: the same bytes over a socket pair and one short answer back.
void BM_ForwardReference(benchmark::State& state) {
    const std::string record = *SingleCopy::encode({"--tray"});
    for (auto _ : state) {
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        std::thread peer([&] {
            char buffer[64];
            while (recv(fds[1], buffer, sizeof buffer, 0) > 0) {
            }
            send(fds[1], "OK\n", 3, MSG_NOSIGNAL);
        });
        send(fds[0], record.data(), record.size(), MSG_NOSIGNAL);
        shutdown(fds[0], SHUT_WR);
        char answer[4];
        benchmark::DoNotOptimize(recv(fds[0], answer, sizeof answer, 0));
        peer.join();
        close(fds[0]);
        close(fds[1]);
    }
}
BENCHMARK(BM_ForwardReference)->Unit(benchmark::kMicrosecond);

void BM_Idle(benchmark::State& state) {
    test::AppHarness app(options());
    const pid_t pid = app.start({"--tray"});
    test::AppHarness::eventually([&] { return answered(app); }, std::chrono::seconds(60));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double cpuPerSecond = 0;
    for (auto _ : state) {
        const long before = ticks(pid);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        cpuPerSecond = double(ticks(pid) - before) / double(sysconf(_SC_CLK_TCK)) / 3.0;
    }
    state.counters["cpu_percent"] = cpuPerSecond * 100;
    state.counters["rss_MiB"] = double(rssKiB(pid)) / 1024;
    app.stop(pid);
}
BENCHMARK(BM_Idle)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleWindowShown(benchmark::State& state) {
    auto o = options();
    o.defaults["startTab"] = "0";
    test::AppHarness app(o);
    const pid_t pid = app.start();
    test::AppHarness::eventually([&] { return answered(app); }, std::chrono::seconds(60));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double cpuPerSecond = 0;
    for (auto _ : state) {
        const long before = ticks(pid);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        cpuPerSecond = double(ticks(pid) - before) / double(sysconf(_SC_CLK_TCK)) / 3.0;
    }
    state.counters["cpu_percent"] = cpuPerSecond * 100;
    state.counters["rss_MiB"] = double(rssKiB(pid)) / 1024;
    app.stop(pid);
}
BENCHMARK(BM_IdleWindowShown)->Iterations(1)->Unit(benchmark::kSecond);

QApplication& widgets() {
    static int argc = 1;
    static char name[] = "shell_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

StatusModel printingModel() {
    StatusModel m;
    m.mode = HeroMode::printing;
    m.accent = Palette::purple;
    m.title = "Printing for you";
    m.sub = "Quarterly report.pdf";
    m.showBar = true;
    m.fraction = 0.4;
    m.barMoving = true;
    m.pagesText = "2/5 pages";
    m.cancelId = "job-1";
    m.wifi = m.wifiFlow = true;
    m.factsLeft = {{"Printer", "Studio", std::nullopt}, {"Wi-Fi", "Office", std::nullopt}};
    m.factsRight = {{"USB cable", "A1B2C3D4E5F6", std::nullopt}};
    for (int i = 1; i <= 4; ++i) {
        QueueLine line;
        line.n = i;
        line.who = "someone";
        line.name = "document.pdf";
        line.pages = i;
        line.tag = "Waiting";
        m.queue.push_back(line);
    }
    return m;
}

void BM_HeaderFrame(benchmark::State& state) {
    widgets();
    double t = 978307200.0;
    Header header({}, [&] { return t; });
    header.resize(760, Header::height);
    QImage image(760, Header::height, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        t += 1.0 / 30;
        header.render(&image);
    }
}
BENCHMARK(BM_HeaderFrame)->Unit(benchmark::kMicrosecond);

void BM_StatusRepaint(benchmark::State& state) {
    widgets();
    StatusScreen screen({}, [] { return 978307200.0; });
    screen.resize(760, 500);
    screen.setModel(printingModel());
    QImage image(760, 500, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        screen.render(&image);
}
BENCHMARK(BM_StatusRepaint)->Unit(benchmark::kMillisecond);

// The process's CPU while a shown status screen's bar moves for 2 s (the picture still).
void BM_BarMoving(benchmark::State& state) {
    widgets();
    StatusScreen screen({}, [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    });
    screen.resize(760, 500);
    StatusModel m = printingModel();
    m.mode = HeroMode::ready; // the bar alone moves
    m.wifiFlow = false;
    screen.setModel(m);
    screen.show();
    double cpu = 0;
    for (auto _ : state) {
        const std::clock_t before = std::clock();
        QElapsedTimer wall;
        wall.start();
        while (wall.elapsed() < 2000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        cpu = double(std::clock() - before) / CLOCKS_PER_SEC / 2.0;
    }
    state.counters["cpu_percent"] = cpu * 100;
    state.counters["bar_timer"] = screen.progress()->bar()->frameTimerActive() ? 1 : 0;
}
BENCHMARK(BM_BarMoving)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
