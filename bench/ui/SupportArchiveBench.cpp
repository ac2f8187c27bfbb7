// The support archive of seven 5 MB day logs: the About screen's road (list the log folder, write the
// info file, zip -j -q through PrinterSetup::run, delete the info file) against the same zip run by
// hand on the same files. archive.py turns the JSON into the ratio.
#include "Screens/SupportArchive.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <stdlib.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

constexpr std::size_t logBytes = 5 << 20;

// Seven day logs of plausible lines in a folder of their own, made once.
struct Logs {
    // Runs before the constructor body, which needs the folder. mkdtemp overwrites the X's in
    // place, so the pattern has to be a writable string.
    fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "vantrel-bench-archive-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        return fs::path(pattern);
    }();
    std::vector<fs::path> files;
    // Read once, so every iteration hands prepare the same time.
    std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();

    Logs() {
        fs::create_directories(dir / "logs");
        fs::create_directories(dir / "out");
        fs::create_directories(dir / "tmp");
        // The fixed seed gives the same log text on each run, which keeps the compression work
        // comparable between runs.
        std::mt19937 random(7);
        const char* words[] = {
            "printer:",     "job",          "sheet", "paper", "usb:", "net:",    "status", "ready",
            "A1B2C3D4E5F6", "192.168.1.40", "page",  "sent",  "done", "waiting", "relay:"};
        for (int day = 0; day < 7; ++day) {
            // The day is appended as a single digit, here and in the stamp below, so this naming
            // holds for days 0 to 9 only.
            const fs::path file = dir / "logs" / ("vantrel-2026121" + std::to_string(day) + ".log");
            std::ofstream out(file);
            std::size_t written = 0;
            // The size is tested before each line, so a file ends on a whole line and passes
            // logBytes by less than one line.
            for (int line = 0; written < logBytes; ++line) {
                char stamp[64];
                std::snprintf(stamp, sizeof stamp, "2026-12-1%d %02d:%02d:%02d.%03d I ", day,
                              line / 3600 % 24, line / 60 % 60, line % 60, line % 1000);
                std::string text = stamp;
                for (int w = 0; w < 8; ++w) {
                    // 15 is the number of entries in words and has to change with that list.
                    text += words[random() % 15];
                    text += ' ';
                }
                text += std::to_string(random() % 100000) + "\n";
                out << text;
                written += text.size();
            }
            files.push_back(file);
        }
    }
    ~Logs() {
        // The error_code overload keeps a failed delete from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Logs& logs() {
    // Built on the first call and shared by both benchmarks, so they zip identical files. The
    // folder is removed when the program exits.
    static Logs shared;
    return shared;
}

void aboutScreenRoad(benchmark::State& state) {
    Logs& l = logs();
    SupportArchive::Facts facts;
    facts.version = "1.3.0";
    facts.os = "Debian GNU/Linux 12 (bookworm)";
    for (auto _ : state) {
        const auto job =
            SupportArchive::prepare(l.dir / "logs", l.dir / "out", l.dir, l.dir / "tmp", facts, l.nowMs);
        // Both steps are timed. The count of logs is checked as well as the status, since an
        // archive of fewer logs would look faster than it should.
        const auto result = SupportArchive::pack(job);
        if (result.status != 0 || job.logs.size() != 7)
            state.SkipWithError(result.output.c_str());
        state.PauseTiming();
        fs::remove(job.archive);
        state.ResumeTiming();
    }
    // Counts the nominal log bytes read, 7 × 5,242,880 = 36,700,160 per iteration, not the size of
    // the archive. The info file is left out.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 7 * logBytes));
}

void zipByHand(benchmark::State& state) {
    Logs& l = logs();
    const fs::path info = l.dir / "tmp" / "info.txt";
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // zip reads it.
    std::ofstream(info) << "driver 1.3.0\n";
    const fs::path archive = l.dir / "out" / "by-hand.zip";
    // zip takes the first path as the archive and the rest as its input, so the archive must come
    // before the logs.
    std::vector<std::string> args{"-j", "-q", archive.string()};
    for (const auto& f : l.files)
        args.push_back(f.string());
    args.push_back(info.string());
    for (auto _ : state) {
        const auto result = PrinterSetup::run("/usr/bin/zip", args);
        if (result.status != 0)
            state.SkipWithError(result.output.c_str());
        state.PauseTiming();
        // zip updates an archive that already exists, so it is deleted, off the clock, to make
        // each iteration start from nothing.
        fs::remove(archive);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 7 * logBytes));
}

// Real time, because the compression happens in the zip process, whose CPU time is not the
// benchmark's own.
BENCHMARK(aboutScreenRoad)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(zipByHand)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
