// Our DEFLATE (in the page zlib container) against zlib and libdeflate at levels
// 1 and 6, on the coded rows of synthetic 600-dpi A4 pages; SHA-256 against OpenSSL.
//
// Pages: text-like strokes, a photo-like image and a blank sheet, drawn in gray, and two
// real rendered pages made at bench time: a page of text set by Ghostscript from PostScript
// ("gstext") and a photo the bench draws, in a PDF drawn by MuPDF ("muphoto"); left out when
// the tools fail. Each is halftoned with the system's blue-noise halftone and coded plainly
// and in the V32 variant. After the runs a table gives MB/s of input and compressed sizes,
// with ratios to zlib level 1.
#include "../support/RealDocs.h"
#include "Codec/SHA256.h"
#include "Codec/Zlib.h"
#include "Raster/Halftone.h"
#include "Vtl/VtlPageCoder.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <libdeflate.h>
#include <map>
#include <openssl/evp.h>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using vantrel::Bytes;

constexpr int widthPx = 4961; // A4 at 600 dpi: 210 mm and 297 mm
constexpr int heightPx = 7016;

using Gray = std::vector<std::uint8_t>; // 0 black ... 255 white, one byte a pixel

Gray blankPage() {
    return Gray(std::size_t(widthPx) * heightPx, 255);
}

// Lines of "words": glyph cells of random vertical and horizontal strokes, 10-point
// text with 12-point leading inside one-inch margins.
Gray textPage() {
    Gray g = blankPage();
    std::mt19937 rng(1);
    auto fill = [&](int x0, int y0, int w, int h) {
        for (int y = y0; y < y0 + h && y < heightPx; ++y) {
            for (int x = x0; x < x0 + w && x < widthPx; ++x)
                g[std::size_t(y) * widthPx + std::size_t(x)] = 0;
        }
    };
    const int margin = 600, lineHeight = 100, xHeight = 45, cell = 42, stroke = 6;
    for (int base = margin + lineHeight; base < heightPx - margin; base += lineHeight) {
        int x = margin;
        while (x < widthPx - margin - cell) {
            const int letters = 2 + int(rng() % 8);
            for (int i = 0; i < letters && x < widthPx - margin - cell; ++i, x += cell) {
                const bool tall = rng() % 3 == 0;
                const int top = base - (tall ? 2 * xHeight : xHeight);
                fill(x + 4, top, stroke, base - top);
                if (rng() % 2)
                    fill(x + cell - 14, base - xHeight, stroke, xHeight);
                if (rng() % 2)
                    fill(x + 4, base - xHeight, cell - 12, stroke);
                if (rng() % 3 == 0)
                    fill(x + 4, base - stroke, cell - 12, stroke);
            }
            x += cell; // a space
        }
    }
    return g;
}

// A smooth photo-like image with fine texture, full bleed.
Gray photoPage() {
    Gray g(std::size_t(widthPx) * heightPx);
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int y = 0; y < heightPx; ++y) {
        for (int x = 0; x < widthPx; ++x) {
            double v = 128 + 90 * std::sin(x / 310.0) * std::cos(y / 420.0) + 30 * std::sin((x + y) / 57.0) +
                       40.0 * (x - widthPx / 2) / widthPx + noise(rng);
            g[std::size_t(y) * widthPx + std::size_t(x)] = std::uint8_t(std::clamp(v, 0.0, 255.0));
        }
    }
    return g;
}

// Halftones a page of `width` x `height` with the system's halftone (no tone change) and
// codes the rows.
Bytes codedRows(const std::uint8_t* g, int width, int height, bool v32) {
    const vantrel::Halftone halftone(255, 0, 0);
    const int rowBytes = (width + 7) / 8;
    vantrel::VtlPageCoder coder(rowBytes, height, v32);
    Bytes row(static_cast<std::size_t>(rowBytes));
    for (int y = 0; y < height; ++y) {
        halftone.ditherRow(g + std::size_t(y) * std::size_t(width), width, y, row.data());
        coder.writeLine(row.data());
    }
    return coder.finish();
}

Bytes codedRows(const Gray& g, bool v32) {
    return codedRows(g.data(), widthPx, heightPx, v32);
}

Bytes codedRows(const vantrel::GrayPage& g, bool v32) {
    return codedRows(g.pixels.data(), int(g.width), int(g.height), v32);
}

// The real pages, each drawn once; nothing where a tool failed.
std::shared_ptr<vantrel::GrayPage> mupdfPhotoPage() {
    const vantrel::bench::BenchDir dir;
    const auto pdf = dir.ok() ? vantrel::bench::photoPdf(dir, 1) : std::nullopt;
    return pdf ? vantrel::bench::mupdfPage(dir, *pdf, 1) : nullptr;
}

struct Input {
    std::string name;
    Bytes coded;
};

const std::vector<Input>& inputs() {
    static const std::vector<Input> all = [] {
        std::vector<Input> v;
        const Gray text = textPage(), photo = photoPage(), blank = blankPage();
        const auto gsText = vantrel::bench::ghostscriptTextPage();
        const auto muPhoto = mupdfPhotoPage();
        for (bool v32 : {false, true}) {
            const std::string suffix = v32 ? "/v32" : "/plain";
            v.push_back({"text" + suffix, codedRows(text, v32)});
            v.push_back({"photo" + suffix, codedRows(photo, v32)});
            v.push_back({"blank" + suffix, codedRows(blank, v32)});
            if (gsText)
                v.push_back({"gstext" + suffix, codedRows(*gsText, v32)});
            if (muPhoto)
                v.push_back({"muphoto" + suffix, codedRows(*muPhoto, v32)});
        }
        return v;
    }();
    return all;
}

Bytes ours(const Bytes& in) {
    return vantrel::Zlib::compress(in);
}

Bytes zlibLevel(const Bytes& in, int level) {
    uLongf n = compressBound(uLong(in.size()));
    Bytes out(n);
    compress2(out.data(), &n, in.data(), uLong(in.size()), level);
    out.resize(n);
    return out;
}

Bytes libdeflateLevel(const Bytes& in, int level) {
    static thread_local std::map<int, libdeflate_compressor*> compressors;
    auto& c = compressors[level];
    if (c == nullptr)
        c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_zlib_compress_bound(c, in.size()));
    out.resize(libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size()));
    return out;
}

struct Codec {
    std::string name;
    Bytes (*run)(const Bytes&);
};

const std::vector<Codec>& codecs() {
    static const std::vector<Codec> all = {
        {"ours", ours},
        {"zlib-1", [](const Bytes& b) { return zlibLevel(b, 1); }},
        {"zlib-6", [](const Bytes& b) { return zlibLevel(b, 6); }},
        {"libdeflate-1", [](const Bytes& b) { return libdeflateLevel(b, 1); }},
        {"libdeflate-6", [](const Bytes& b) { return libdeflateLevel(b, 6); }},
    };
    return all;
}

void compressPage(benchmark::State& state, const Input* input, const Codec* codec) {
    std::size_t size = 0;
    for (auto _ : state) {
        Bytes out = codec->run(input->coded);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input->coded.size()));
    state.counters["in"] = double(input->coded.size());
    state.counters["out"] = double(size);
}

void sha256Ours(benchmark::State& state) {
    const Bytes data(std::size_t(state.range(0)), 0x5A);
    for (auto _ : state)
        benchmark::DoNotOptimize(vantrel::SHA256::hash(data));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void sha256OpenSsl(benchmark::State& state) {
    const Bytes data(std::size_t(state.range(0)), 0x5A);
    unsigned char digest[32];
    unsigned int n = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

// Keeps what the console shows and collects the figures for the summary table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    struct Figures {
        double mbPerSecond = 0;
        double out = 0;
        double in = 0;
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            // With repetitions, the table takes the medians.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
                continue;
            Figures f;
            auto bps = r.counters.find("bytes_per_second");
            if (bps != r.counters.end())
                f.mbPerSecond = double(bps->second) / 1e6;
            if (auto it = r.counters.find("out"); it != r.counters.end())
                f.out = it->second;
            if (auto it = r.counters.find("in"); it != r.counters.end())
                f.in = it->second;
            figures[r.run_name.str()] = f;
        }
    }
    std::map<std::string, Figures> figures;
};

} // namespace

int main(int argc, char** argv) {
    for (const auto& input : inputs()) {
        for (const auto& codec : codecs()) {
            benchmark::RegisterBenchmark(("deflate/" + input.name + "/" + codec.name).c_str(), compressPage,
                                         &input, &codec)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("sha256/ours", sha256Ours)->Arg(64)->Arg(1 << 20);
    benchmark::RegisterBenchmark("sha256/openssl", sha256OpenSsl)->Arg(64)->Arg(1 << 20);

    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-12s %-13s %10s %8s %11s %8s %8s\n", "page", "codec", "MB/s", "x zlib-1", "bytes out",
                "/zlib-1", "/zlib-6");
    for (const auto& input : inputs()) {
        const auto base1 = reporter.figures.find("deflate/" + input.name + "/zlib-1");
        const auto base6 = reporter.figures.find("deflate/" + input.name + "/zlib-6");
        if (base1 == reporter.figures.end() || base6 == reporter.figures.end())
            continue;
        for (const auto& codec : codecs()) {
            const auto it = reporter.figures.find("deflate/" + input.name + "/" + codec.name);
            if (it == reporter.figures.end())
                continue;
            const auto& f = it->second;
            std::printf("%-12s %-13s %10.1f %8.2f %11.0f %8.3f %8.3f\n", input.name.c_str(),
                        codec.name.c_str(), f.mbPerSecond, f.mbPerSecond / base1->second.mbPerSecond, f.out,
                        f.out / base1->second.out, f.out / base6->second.out);
        }
        std::printf("%-12s coded page: %.0f bytes\n", input.name.c_str(), base1->second.in);
    }
    const auto ours = reporter.figures.find("sha256/ours/1048576");
    const auto ssl = reporter.figures.find("sha256/openssl/1048576");
    if (ours != reporter.figures.end() && ssl != reporter.figures.end()) {
        std::printf("\nSHA-256 1 MiB: ours %.0f MB/s, OpenSSL %.0f MB/s (ratio %.2f)\n",
                    ours->second.mbPerSecond, ssl->second.mbPerSecond,
                    ours->second.mbPerSecond / ssl->second.mbPerSecond);
    }
    benchmark::Shutdown();
    return 0;
}
