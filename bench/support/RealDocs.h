// Real documents for the benchmarks, made at bench time in a private temporary folder:
// pages of text set from PostScript by Ghostscript, photos the bench draws and writes as
// JPEG (libjpeg), and PDFs of either (Ghostscript's pdfwrite for text, MuPDF's mutool for
// photos). Every tool runs through posix_spawn with fixed arguments, Ghostscript with -dSAFER.
#pragma once

#include "Base/Bytes.h"
#include "Raster/GrayPage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <jpeglib.h>
#include <memory>
#include <optional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vantrel::bench {

// A fresh folder of its own under /tmp, removed with everything in it at the end.
class BenchDir {
public:
    BenchDir() {
        char name[] = "/tmp/vantrel-bench-XXXXXX";
        if (mkdtemp(name) != nullptr)
            path_ = name;
    }
    ~BenchDir() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;

    bool ok() const { return !path_.empty(); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A started program: its pid, or 0 when it could not start.
struct Spawned {
    pid_t pid = 0;
};

// Starts `args` (looked up on PATH) with its standard input and output from and to the
// given descriptors (-1: inherited) and every other descriptor closed to it.
inline Spawned spawn(const std::vector<std::string>& args, int in = -1, int out = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return {failed == 0 ? pid : 0};
}

// Waits for a started program; true when it exited with 0. `peakKiB` gets its peak
// resident memory, `cpuMs` the processor time (user and system) of it and of the programs
// it waited for.
inline bool finish(Spawned program, long* peakKiB = nullptr, double* cpuMs = nullptr) {
    if (program.pid == 0)
        return false;
    int status = 1;
    rusage usage{};
    if (wait4(program.pid, &status, 0, &usage) != program.pid)
        return false;
    if (peakKiB)
        *peakKiB = usage.ru_maxrss;
    if (cpuMs) {
        const auto ms = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3;
        };
        *cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool run(const std::vector<std::string>& args) {
    return finish(spawn(args));
}

// `pages` pages of 10 pt Times, lines of made-up words with 12 pt leading in one-inch
// margins, as PostScript for A4. The same seed gives the same text.
inline std::string textPostScript(int pages, unsigned seed = 3) {
    std::mt19937 random(seed);
    std::string ps =
        "%!PS\n<< /PageSize [595 842] >> setpagedevice\n/Times-Roman findfont 10 scalefont setfont\n";
    for (int page = 0; page < pages; ++page) {
        for (int y = 770; y >= 72; y -= 12) {
            std::string line;
            while (line.size() < 95) {
                const int letters = 1 + static_cast<int>(random() % 9);
                for (int i = 0; i < letters; ++i)
                    line += static_cast<char>('a' + random() % 26);
                line += ' ';
            }
            ps += "72 " + std::to_string(y) + " moveto (" + line + ") show\n";
        }
        ps += "showpage\n";
    }
    return ps;
}

// Ghostscript's common arguments: quiet, safe, no prompts, reads only `dir`.
inline std::vector<std::string> gsArgs(const std::string& dir) {
    return {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "--permit-file-read=" + dir + "/"};
}

// The PGM (P5, 8 bits) at `file` as a page; nothing when it is not one.
inline std::shared_ptr<GrayPage> readPgm(const std::string& file) {
    std::ifstream pgm(file, std::ios::binary);
    // The header's four fields, with any comment lines between them.
    auto field = [&pgm](std::string& value) {
        while (pgm >> std::ws && pgm.peek() == '#')
            pgm.ignore(1 << 16, '\n');
        return static_cast<bool>(pgm >> value);
    };
    std::string magic, w, h, maxval;
    if (!(field(magic) && field(w) && field(h) && field(maxval) && magic == "P5" && maxval == "255"))
        return nullptr;
    pgm.get(); // the one white space after the header
    const std::int64_t width = std::stoll(w), height = std::stoll(h);
    if (width <= 0 || height <= 0)
        return nullptr;
    Bytes px(static_cast<std::size_t>(width * height));
    if (!pgm.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size())))
        return nullptr;
    return std::make_shared<GrayPage>(width, height, width, std::move(px), false);
}

// A page of text (textPostScript) set by Ghostscript at 600 dpi on A4 in 8-bit gray with
// anti-aliasing; nothing when Ghostscript fails.
inline std::shared_ptr<GrayPage> ghostscriptTextPage() {
    BenchDir dir;
    if (!dir.ok())
        return nullptr;
    std::ofstream(dir.file("page.ps")) << textPostScript(1);
    std::vector<std::string> args = gsArgs(dir.file(""));
    args.insert(args.end(),
                {"-sDEVICE=pgmraw", "-r600", "-sPAPERSIZE=a4", "-dFIXEDMEDIA", "-dTextAlphaBits=4",
                 "-dGraphicsAlphaBits=4", "-sOutputFile=" + dir.file("page.pgm"), dir.file("page.ps")});
    return run(args) ? readPgm(dir.file("page.pgm")) : nullptr;
}

// A photo-like RGB picture, `width` x `height`: soft light and colour fields, a few
// objects with blurred edges, and sensor grain. Different seeds give different pictures.
inline Bytes photoPixels(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(0, 1);
    struct Blob {
        double x, y, r, rgb[3];
    };
    std::vector<Blob> blobs(12);
    for (Blob& b : blobs)
        b = {u(random) * width,
             u(random) * height,
             (0.05 + 0.2 * u(random)) * width,
             {u(random) * 255, u(random) * 255, u(random) * 255}};
    const double fx = 2 + 4 * u(random), fy = 1 + 3 * u(random);
    std::normal_distribution<double> grain(0, 6);
    Bytes px(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    std::size_t i = 0;
    for (int y = 0; y < height; ++y) {
        const double v = static_cast<double>(y) / height;
        for (int x = 0; x < width; ++x) {
            const double h = static_cast<double>(x) / width;
            double rgb[3] = {150 + 80 * std::sin(fx * h + 3 * v), 120 + 70 * std::sin(fy * v * 3 + h),
                             110 + 90 * std::cos(2 * h * v + fx)};
            for (const Blob& b : blobs) {
                const double d = std::hypot(x - b.x, y - b.y) / b.r;
                const double a = std::clamp(1.5 - d, 0.0, 1.0) * 0.8;
                for (int c = 0; c < 3; ++c)
                    rgb[c] += (b.rgb[c] - rgb[c]) * a;
            }
            const double g = grain(random);
            for (double c : rgb)
                px[i++] = static_cast<std::uint8_t>(std::clamp(c + g, 0.0, 255.0));
        }
    }
    return px;
}

// Writes photoPixels as a JPEG (quality 85) to `file`.
inline bool writePhotoJpeg(const std::string& file, int width, int height, unsigned seed) {
    const Bytes px = photoPixels(width, height, seed);
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return false;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row =
            const_cast<JSAMPLE*>(px.data() + static_cast<std::size_t>(cinfo.next_scanline) * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(out) == 0;
}

// A PDF of `pages` A4 pages of text (textPostScript through Ghostscript's pdfwrite) at
// `dir`/text.pdf; nothing when Ghostscript fails.
inline std::optional<std::string> textPdf(const BenchDir& dir, int pages) {
    std::ofstream(dir.file("text.ps")) << textPostScript(pages);
    std::vector<std::string> args = gsArgs(dir.file(""));
    args.insert(args.end(),
                {"-sDEVICE=pdfwrite", "-sOutputFile=" + dir.file("text.pdf"), dir.file("text.ps")});
    if (!run(args))
        return std::nullopt;
    return dir.file("text.pdf");
}

// A PDF of `pages` A4 pages, each a different 8-megapixel photo (3264 x 2448, taken
// upright) filling the page within 5 mm, at `dir`/photos.pdf, made by mutool; nothing when
// a step fails.
inline std::optional<std::string> photoPdf(const BenchDir& dir, int pages) {
    std::vector<std::string> args = {"mutool", "create", "-o", dir.file("photos.pdf")};
    for (int page = 0; page < pages; ++page) {
        const std::string jpeg = dir.file("photo" + std::to_string(page) + ".jpg");
        const std::string contents = dir.file("page" + std::to_string(page) + ".txt");
        if (!writePhotoJpeg(jpeg, 2448, 3264, static_cast<unsigned>(page + 1)))
            return std::nullopt;
        // 2448 x 3264 is 3:4; A4 less 5 mm all round is 581 x 828 pt, so the width sets the scale.
        std::ofstream(contents) << "%%MediaBox 0 0 595 842\n%%Image Im0 " << jpeg
                                << "\nq 581 0 0 774.7 7 33.6 cm /Im0 Do Q\n";
        args.push_back(contents);
    }
    if (!run(args))
        return std::nullopt;
    return dir.file("photos.pdf");
}

// Page `page` (1-based) of `pdf` drawn by mutool at 600 dpi in 8-bit gray; nothing when
// that fails.
inline std::shared_ptr<GrayPage> mupdfPage(const BenchDir& dir, const std::string& pdf, int page) {
    const std::string out = dir.file("drawn.pgm");
    if (!run({"mutool", "draw", "-q", "-r", "600", "-c", "gray", "-o", out, pdf, std::to_string(page)}))
        return nullptr;
    auto result = readPgm(out);
    std::remove(out.c_str());
    return result;
}

} // namespace vantrel::bench
