// QrImage::make against the qrencode program writing the same code, and QrImage::read against the
// zbarimg program on the same pictures: the share sheet's code (PNG) and a 4000 × 3000 JPEG with the
// code in one corner on a noisy background. The programs' times include starting them; the ratio
// that matters is ours / theirs on the same input in one run.
#include "Remote/QrImage.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

// Every picture is drawn from this one text and both readers compare their result with it in full,
// so a partly read code fails.
const std::string link =
    "https://go.kelvantrel.com/r#abcdefgh234567zz.ISEhISEhISEhISEhISEhISEhISEhISEhISEhISEhISE."
    "XFxcXFxcXFxcXFxcXFxcXA";

// Built on first use and kept until the process exits, so the paths that the picture functions
// cache stay valid between benchmarks.
test::TempDir& dir() {
    static test::TempDir d;
    return d;
}

fs::path smallPicture() {
    static const fs::path file = [] {
        const fs::path f = dir() / "code.png";
        QrImage::make(link).save(QString::fromStdString(f.string()));
        return f;
    }();
    return file;
}

fs::path photo() {
    static const fs::path file = [] {
        QImage image(4000, 3000, QImage::Format_RGB32);
        // The fixed seed gives the same noise in every run, so timings from separate runs concern
        // the same picture.
        QRandomGenerator rng(7);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // bounded(60) yields 0 to 59, so v runs from 150 to 209 and the lowest channel, v
                // - 20, from 130 to 189. Nothing leaves 0 to 255, so no clamping is needed.
                const int v = 150 + static_cast<int>(rng.bounded(60));
                line[x] = qRgb(v, v - 10, v - 20);
            }
        }
        // The painter is a temporary that ends with this statement, so drawing is finished before
        // the image is saved. The target rectangle scales the code to 1200 pixels a side.
        QPainter(&image).drawImage(QRect(300, 300, 1200, 1200), QrImage::make(link));
        const fs::path f = dir() / "photo.jpg";
        image.save(QString::fromStdString(f.string()), "JPEG", 90);
        return f;
    }();
    return file;
}

void makeOurs(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(QrImage::make(link));
}

void makeQrencode(benchmark::State& state) {
    const std::string out = (dir() / "ref.png").string();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            test::runProgram({"qrencode", "-8", "-l", "M", "-s", "8", "-o", out, link}).status);
}

// The picture is made before the loop, which keeps drawing and saving it out of the measured time.
void readOurs(benchmark::State& state, fs::path (*picture)()) {
    const fs::path file = picture();
    for (auto _ : state) {
        const auto texts = QrImage::read(file);
        if (texts.size() != 1 || texts[0] != link)
            state.SkipWithError("not read");
    }
}

void readZbarimg(benchmark::State& state, fs::path (*picture)()) {
    const fs::path file = picture();
    for (auto _ : state) {
        const auto r = test::runProgram({"zbarimg", "--raw", "-q", file.string()});
        // With --raw zbarimg prints just the text and a newline for each code, so this comparison
        // also rejects a second code.
        if (r.out != link + "\n")
            state.SkipWithError("not read");
    }
}

BENCHMARK(makeOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(makeQrencode)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(readOurs, code, smallPicture)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readZbarimg, code, smallPicture)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readOurs, photo12mp, photo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readZbarimg, photo12mp, photo)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Qt reads the platform when the application object is built, so this has to come first; no
    // display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
