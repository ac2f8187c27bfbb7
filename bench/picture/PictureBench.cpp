// The picture decoder (ImageDecoder, as a job's page reads its picture) on real files made at bench
// time, and the memory each costs at its peak:
//   huge.heic   16000 x 16000, made by heif-enc from a mostly white picture (some 55 KB, as the
//               57,942-byte file that cost 2.5 GB and 34 s when HEIC pictures were decoded whole);
//               refused by its announced size before anything is decoded
//   photo.heic  a camera's 4032 x 3024 (12 megapixels), made by heif-enc
//   photo.jpg   the same picture as a JPEG (Qt's reader, decoded at a reduced size)
// and, as the reference, libheif decoding photo.heic whole into RGB, the first step of the decoder
// that copied it whole before shrinking it.
//
//   build/release/bench/picture/picture_bench --benchmark_counters_tabular=true
//
// Each decode runs in a process of its own (this program, started again with --decode), so that
// its peak resident memory is its own and not what an earlier decode left to the allocator.
// Making huge.heic takes heif-enc about 30 s and 2.5 GB, in a process of its own, once a run.
//
// Counters:
//   peak_MiB   the decoding process's peak resident memory less that of one that decodes nothing
//   decode_ms  the decode alone, inside that process (the benchmark's time also counts the
//              process's start)
//   refused    1 when the picture was refused
//   width, height   the picture decoded (at most 2800 on its longer side)
#include "Platform/ImageDecoder.h"
#include "Raster/RenderError.h"
#include "RealDocs.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <libheif/heif.h>
#include <map>
#include <memory>
#include <optional>
#include <random>

using namespace vantrel;

namespace {

const bench::BenchDir& dir() {
    static const bench::BenchDir made;
    return made;
}

// A camera-like picture: soft light across it, grain and a few hard edges.
QImage cameraPicture(int w, int h) {
    QImage picture(w, h, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int grain = static_cast<int>(random() % 17) - 8;
            const int r = std::clamp(60 + x * 150 / w + grain, 0, 255);
            const int g = std::clamp(90 + y * 120 / h + grain, 0, 255);
            const int b = std::clamp(200 - (x + y) * 120 / (w + h) + grain, 0, 255);
            row[x] = qRgb(r, g, b);
        }
    }
    QPainter painter(&picture);
    painter.fillRect(w / 5, h / 4, w / 4, h / 3, QColor(20, 20, 30));
    painter.fillRect(w / 2, h / 2, w / 3, h / 5, QColor(240, 235, 220));
    return picture;
}

// The bench's files, made once; nothing for a file that could not be made.
std::optional<std::string> file(const std::string& name) {
    static std::map<std::string, std::optional<std::string>> made;
    if (made.contains(name))
        return made[name];
    std::optional<std::string>& path = made[name];
    if (!dir().ok())
        return path;
    const std::string out = dir().file(name);
    if (name == "huge.heic") {
        {
            QImage white(16000, 16000, QImage::Format_Grayscale8);
            white.fill(255);
            QPainter painter(&white);
            painter.fillRect(0, 0, 16000, 200, Qt::black);
            painter.fillRect(0, 0, 200, 16000, Qt::black);
            painter.end();
            if (!white.save(QString::fromStdString(dir().file("huge.png"))))
                return path;
        }
        if (bench::run({"heif-enc", "-q", "50", "-o", out, dir().file("huge.png")}))
            path = out;
    } else if (name == "photo.heic") {
        if (cameraPicture(4032, 3024).save(QString::fromStdString(dir().file("photo.png"))) &&
            bench::run({"heif-enc", "-q", "80", "-o", out, dir().file("photo.png")}))
            path = out;
    } else if (name == "photo.jpg") {
        if (cameraPicture(4032, 3024).save(QString::fromStdString(out), "jpeg", 90))
            path = out;
    }
    return path;
}

const char* const names[] = {"huge.heic", "photo.heic", "photo.jpg"};

std::string self() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// This process's own peak resident memory, in KiB. (What wait4 reports of a child counts the
// parent's peak from before the child's exec.)
long peakKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

// What a decoding process wrote: refused, decode_ms, width, height and its peak in KiB.
struct Decoded {
    double refused = 0, ms = 0, width = 0, height = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs this program with `how` ("--decode", "--libheif" or "--nothing") on `path`.
Decoded decodeApart(const std::string& how, const std::string& path) {
    const std::string report = dir().file("report");
    Decoded d;
    d.ok = bench::finish(bench::spawn({self(), how, path, report})) &&
           static_cast<bool>(std::ifstream(report) >> d.refused >> d.ms >> d.width >> d.height >> d.peakKiB);
    return d;
}

long baselineKiB() {
    static const long kib = decodeApart("--nothing", "-").peakKiB;
    return kib;
}

void measure(benchmark::State& state, const std::string& how, const std::string& name) {
    state.SetLabel(name);
    const auto path = file(name);
    if (!path) {
        state.SkipWithError("could not make the picture (is heif-enc installed?)");
        return;
    }
    Decoded worst;
    for (auto _ : state) {
        const Decoded d = decodeApart(how, *path);
        if (!d.ok) {
            state.SkipWithError("the decoding process failed");
            return;
        }
        worst.peakKiB = std::max(worst.peakKiB, d.peakKiB);
        worst.ms = std::max(worst.ms, d.ms);
        worst.refused = d.refused, worst.width = d.width, worst.height = d.height;
    }
    state.counters["peak_MiB"] = static_cast<double>(worst.peakKiB - baselineKiB()) / 1024;
    state.counters["decode_ms"] = worst.ms;
    state.counters["refused"] = worst.refused;
    state.counters["width"] = worst.width;
    state.counters["height"] = worst.height;
}

void decode(benchmark::State& state) {
    measure(state, "--decode", names[state.range(0)]);
}

void libheifWhole(benchmark::State& state) {
    measure(state, "--libheif", "photo.heic");
}

// The decoding process: `how` on `path`, then one line to `report`.
int decodeMain(const std::string& how, const std::string& path, const std::string& report) {
    double refused = 0, width = 0, height = 0;
    const auto start = std::chrono::steady_clock::now();
    if (how == "--decode") {
        try {
            const auto picture = ImageDecoder::read(path);
            width = static_cast<double>(picture->width);
            height = static_cast<double>(picture->height);
        } catch (const RenderError&) {
            refused = 1;
        }
    } else if (how == "--libheif") {
        // libheif's own whole decode into 8-bit RGB.
        heif_context* context = heif_context_alloc();
        heif_image_handle* handle = nullptr;
        heif_image* image = nullptr;
        if (heif_context_read_from_file(context, path.c_str(), nullptr).code == heif_error_Ok &&
            heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok &&
            heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr)
                    .code == heif_error_Ok) {
            width = heif_image_get_width(image, heif_channel_interleaved);
            height = heif_image_get_height(image, heif_channel_interleaved);
        }
        if (image)
            heif_image_release(image);
        if (handle)
            heif_image_handle_release(handle);
        heif_context_free(context);
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::ofstream(report) << refused << ' ' << ms << ' ' << width << ' ' << height << ' ' << peakKiB()
                          << '\n';
    return 0;
}

} // namespace

BENCHMARK(decode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(libheifWhole)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]).starts_with("--"))
        return decodeMain(argv[1], argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
