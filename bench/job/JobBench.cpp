// Whole jobs from real documents: a 20-page text PDF (Ghostscript's pdfwrite from
// PostScript) and a 20-page photo PDF (mutool, from 8-megapixel JPEGs the bench draws),
// each printed to the printer emulator over loopback TCP, against
//   gs -sDEVICE=pbmraw -r600 DOC.pdf -o - | gzip -1
// on the same document in the same run.
//
//   build/release/bench/job/job_bench --benchmark_counters_tabular=true
//
// The job runs in a process of its own (this program, started again with --job), as the
// driver does for a document: DocumentSource opens the PDF and a PrintJob prints it. On its own,
//   job_bench --job DOC.pdf PORT WORKERS
// prints DOC.pdf to the printer emulator program on 127.0.0.1:PORT (its default serial) and writes
// the figures' line described at jobMain (WORKERS 0: the default). Its
// peak resident memory (the whole process, as for gs) is then its own, not the emulator's,
// which keeps every page it receives. To profile the job process alone, name the profiler:
//   VANTREL_JOB_PROFILER="perf record -g -o job.data --" job_bench --benchmark_filter=BM_Job/0/0/0
// To weigh a change, name an earlier build of this program: each run then prints the document
// with both, taking turns at going first, each to an emulator of its own:
//   VANTREL_JOB_BASELINE=/tmp/job_bench.before job_bench --benchmark_repetitions=5
//
// Counters:
//   page_ms      the job from the document's arrival (before it is opened) to its result, per page
//   cpu_page_ms  the job process's processor time per page (all its threads)
//   gs_page_ms   the gs | gzip pipeline, per page;  x_gs = page_ms / gs_page_ms
//   gs_cpu_page_ms  gs's and gzip's processor time together, per page;
//               x_gs_cpu = cpu_page_ms / gs_cpu_page_ms
//   start_cpu_ms   the job process's processor time before the document arrived (loading this
//               large program and its libraries), which cpu_page_ms counts and the app, where
//               jobs run, spends once; x_gs_job_cpu = cpu_page_ms without it / gs_cpu_page_ms
//   peak_MiB     the job process's peak resident memory; start_MiB the same before the job
//   gs_peak_MiB  gs's peak resident memory (gzip's is below 2 MiB)
//   first_data_ms  from the document's arrival to the first PAGE_DATA the emulator received;
//                  hello_ms to its HELLO (the document opened and page 1 coded: the rest is the session)
//   cores       0: every core; 2: the job and gs | gzip each run on cores 0 and 1 only
//               (taskset -c 0,1), as on a small machine
//   workers     the pages the job codes at once (its default from the cores it may use,
//               or 1 or 4: the one-worker rows tell the pipeline's gain from the parallel pages',
//               the four-worker rows what more pages at once would give and cost)
//   base_*      with VANTREL_JOB_BASELINE: the same figures of the earlier build, in the same
//               runs; x_base_cpu = cpu_page_ms / base_cpu_page_ms, x_base = page_ms / base_page_ms;
//               same_pages 1 when the printers of both received the same pages, byte for byte
//   load        the machine's load average over the last minute as the row ends: the machine
//               may be shared, and every figure above is worth what the load lets it be
#include "../support/RealDocs.h"
#include "Driver/DocumentSource.h"
#include "Jobs/JobDoc.h"
#include "Jobs/PrintJob.h"
#include "Support/PrinterEmulator.h"
#include "Support/TestKey.h"
#include "Vtl/TcpVtlLink.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

namespace vantrel {
namespace {

constexpr int pagesPerDoc = 20;

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The process's peak resident memory so far, in KiB.
long peakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// The processor time (user and system) of this process so far, in ms.
double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The job process: prints `pdf` to the emulator at `port` (the printer emulator program's serial,
// as `vantrel-printer-emulator` reports it by default) with `workers` page workers (0: the
// default), then writes one line: "<arrival ns> <end ns> <peak KiB before the job> <peak KiB>
// <CPU ms> <workers> <CPU ms before the job> <outcome> <message>". The peak
// is read here: a program started from this large process (posix_spawn shares its memory
// until exec) inherits this process's peak in the figure wait4 reports.
int jobMain(const std::string& pdf, int port, int workers) {
    test::useTestKey();
    const long startKiB = peakRssKiB();
    const double startCpuMs = cpuMs();
    const std::int64_t arrival = steadyNs();
    auto job = std::make_shared<PrintJob>(
        test::runSerial, std::make_shared<const Halftone>(240, 0, 2), PlacementSettings{},
        [port] { return std::shared_ptr<VtlLink>(TcpVtlLink::connect("127.0.0.1", port)); });
    if (workers > 0)
        job->pageWorkers = workers;
    bool printed = false;
    std::string message;
    try {
        const JobResult result =
            job->print(DocumentSource::open(JobDoc(std::string(JobDoc::pdf), {pdf}, "A4")));
        printed = result.outcome == JobOutcome::printed;
        message = result.message;
    } catch (const std::exception& e) {
        message = e.what();
    }
    const std::int64_t end = steadyNs();
    std::cout << arrival << ' ' << end << ' ' << startKiB << ' ' << peakRssKiB() << ' ' << cpuMs() << ' '
              << job->pageWorkers << ' ' << startCpuMs << ' ' << (printed ? "printed" : "failed") << ' '
              << message << std::endl;
    return printed ? 0 : 1;
}

// The measuring process: runs `args`, writes its peak resident memory (KiB) to `file` and
// exits as it did.
int peakMain(const std::string& file, const std::vector<std::string>& args) {
    long kib = 0;
    const bool ok = bench::finish(bench::spawn(args), &kib);
    std::ofstream(file) << kib;
    return ok ? 0 : 1;
}

struct Documents {
    bench::BenchDir dir;
    std::optional<std::string> text = bench::textPdf(dir, pagesPerDoc);
    std::optional<std::string> photos = bench::photoPdf(dir, pagesPerDoc);
};

const Documents& documents() {
    static const Documents docs;
    return docs;
}

// Runs the gs | gzip -1 pipeline on `pdf`; its wall time in ms, gs's peak in `gsKiB`, the
// processor time of both in `cpuMs`; negative when it fails.
// This program's own file: "/proc/self/exe" would name taskset once it runs.
std::string self() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// The program and arguments that run `args` on cores 0 and 1 only when `twoCores` is set.
std::vector<std::string> onCores(bool twoCores, std::vector<std::string> args) {
    if (twoCores)
        args.insert(args.begin(), {"taskset", "-c", "0,1"});
    return args;
}

// The job's command, run under the words of VANTREL_JOB_PROFILER when it is set (a profiler,
// say "perf record -g -o job.data --"), so that the job process alone is profiled.
std::vector<std::string> profiled(std::vector<std::string> args) {
    const char* profiler = std::getenv("VANTREL_JOB_PROFILER");
    if (!profiler)
        return args;
    std::vector<std::string> words;
    std::istringstream in(profiler);
    for (std::string word; in >> word;)
        words.push_back(word);
    args.insert(args.begin(), words.begin(), words.end());
    return args;
}

double ghostscriptPipeline(const std::string& dir, const std::string& pdf, long& gsKiB, double& cpuMs,
                           bool twoCores) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<std::string> gs = bench::gsArgs(dir);
    gs.insert(gs.end(), {"-sDEVICE=pbmraw", "-r600", "-sOutputFile=-", pdf});
    const auto start = std::chrono::steady_clock::now();
    // Started from a small process of this program, which reports gs's peak (see jobMain).
    const std::string peakFile = dir + "/gs-peak";
    gs.insert(gs.begin(), {self(), "--peak", peakFile});
    const bench::Spawned gsRun = bench::spawn(onCores(twoCores, gs), -1, pipeFds[1]);
    const bench::Spawned gzipRun = bench::spawn(onCores(twoCores, {"gzip", "-1"}), pipeFds[0], sink);
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(sink);
    // gs runs under the small process that reports its peak: that one's processor time
    // counts gs's, which it waited for.
    double gsCpuMs = 0, gzipCpuMs = 0;
    const bool gsOk = bench::finish(gsRun, nullptr, &gsCpuMs);
    std::ifstream(peakFile) >> gsKiB;
    const bool gzipOk = bench::finish(gzipRun, nullptr, &gzipCpuMs);
    cpuMs = gsCpuMs + gzipCpuMs;
    const auto end = std::chrono::steady_clock::now();
    return gsOk && gzipOk ? std::chrono::duration<double, std::milli>(end - start).count() : -1;
}

// What the job runs of one row add up to, over its runs.
struct Totals {
    double cpuMs = 0, startCpuMs = 0, pageMs = 0, firstDataMs = 0, helloMs = 0, peakMiB = 0, startMiB = 0;
    int workers = 0;
};

// Prints `pdf` once with the job process of `program` (this program, or an earlier build of it)
// to an emulator of its own, and adds its figures to `totals`; the pages the emulator received
// go to `pages` when it is given. False, with what went wrong in `failure`, when it did not print.
bool printJob(const std::string& program, const std::string& pdf, int workers, bool twoCores, Totals& totals,
              std::vector<test::EmulatedPage>* pages, std::string& failure) {
    test::useTestKey();
    test::PrinterEmulator::Options options;
    options.key = test::testKey();
    options.serial = test::runSerial; // the serial the job process expects, as the emulator program's
    test::PrinterEmulator printer(options);
    const int port = printer.listen("127.0.0.1");
    std::atomic<std::int64_t> hello{0};
    std::atomic<std::int64_t> firstData{0};
    auto first = [](std::atomic<std::int64_t>& at) {
        return [&at](test::EmuSession&, const test::EmuFrame&) {
            std::int64_t none = 0;
            at.compare_exchange_strong(none, steadyNs());
            return false;
        };
    };
    printer.on(test::EmuType::HELLO, first(hello));
    printer.on(test::EmuType::PAGE_DATA, first(firstData));

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        failure = "no pipe";
        return false;
    }
    const bench::Spawned child = bench::spawn(
        onCores(twoCores, profiled({program, "--job", pdf, std::to_string(port), std::to_string(workers)})),
        -1, out[1]);
    close(out[1]);
    std::string line;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        line.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    const bool printed = bench::finish(child);
    std::istringstream fields(line);
    std::int64_t arrival = 0, end = 0;
    long startKiB = 0, childKiB = 0;
    double childCpuMs = 0;
    fields >> arrival >> end >> startKiB >> childKiB >> childCpuMs >> totals.workers;
    // Builds before it wrote no CPU time before the job (their outcome follows at once).
    std::string word;
    fields >> word;
    const double startCpuMs = std::strtod(word.c_str(), nullptr);
    if (!printed) {
        failure = line;
        return false;
    }
    totals.cpuMs += childCpuMs / pagesPerDoc;
    totals.startCpuMs += startCpuMs;
    totals.pageMs += static_cast<double>(end - arrival) / 1e6 / pagesPerDoc;
    totals.firstDataMs += static_cast<double>(firstData.load() - arrival) / 1e6;
    totals.helloMs += static_cast<double>(hello.load() - arrival) / 1e6;
    totals.peakMiB += static_cast<double>(childKiB) / 1024;
    totals.startMiB += static_cast<double>(startKiB) / 1024;
    if (pages)
        *pages = printer.pages();
    return true;
}

// Whether two jobs' printers received the same pages, byte for byte.
bool samePages(const std::vector<test::EmulatedPage>& a, const std::vector<test::EmulatedPage>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.pageNo == y.pageNo && x.width == y.width && x.rows == y.rows && x.enc == y.enc &&
               x.codedLength == y.codedLength && x.zlib == y.zlib;
    });
}

void BM_Job(benchmark::State& state) {
    const bool photo = state.range(0) == 1;
    const bool twoCores = state.range(1) == 2;
    const auto workers = static_cast<int>(state.range(2));
    const Documents& docs = documents();
    const std::optional<std::string>& pdf = photo ? docs.photos : docs.text;
    if (!pdf) {
        state.SkipWithError("Ghostscript or mutool could not make the document");
        return;
    }
    const char* baseline = std::getenv("VANTREL_JOB_BASELINE");
    Totals mine, base;
    double gsCpuMs = 0, gsPageMs = 0, gsPeak = 0;
    int differing = 0;
    // The two programs take turns at going first, run after run and row after row, so that
    // neither always meets the machine as the other left it.
    static bool baseFirst = false;
    for (auto _ : state) {
        std::vector<test::EmulatedPage> myPages, basePages;
        std::string failure;
        baseFirst = baseline && !baseFirst;
        if (baseFirst && !printJob(baseline, *pdf, workers, twoCores, base, &basePages, failure)) {
            state.SkipWithError(("the baseline job did not print: " + failure).c_str());
            return;
        }
        if (!printJob(self(), *pdf, workers, twoCores, mine, baseline ? &myPages : nullptr, failure)) {
            state.SkipWithError(("the job did not print: " + failure).c_str());
            return;
        }
        if (baseline && !baseFirst &&
            !printJob(baseline, *pdf, workers, twoCores, base, &basePages, failure)) {
            state.SkipWithError(("the baseline job did not print: " + failure).c_str());
            return;
        }
        if (baseline && !samePages(myPages, basePages))
            ++differing;

        long gsKiB = 0;
        double gsCpu = 0;
        const double gsMs = ghostscriptPipeline(std::filesystem::path(*pdf).parent_path().string(), *pdf,
                                                gsKiB, gsCpu, twoCores);
        if (gsMs < 0) {
            state.SkipWithError("gs | gzip failed");
            return;
        }
        gsPageMs += gsMs / pagesPerDoc;
        gsCpuMs += gsCpu / pagesPerDoc;
        gsPeak += static_cast<double>(gsKiB) / 1024;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["page_ms"] = mine.pageMs / runs;
    state.counters["gs_page_ms"] = gsPageMs / runs;
    state.counters["cpu_page_ms"] = mine.cpuMs / runs;
    state.counters["gs_cpu_page_ms"] = gsCpuMs / runs;
    state.counters["x_gs_cpu"] = mine.cpuMs / gsCpuMs;
    state.counters["start_cpu_ms"] = mine.startCpuMs / runs;
    state.counters["x_gs_job_cpu"] = (mine.cpuMs - mine.startCpuMs / pagesPerDoc) / gsCpuMs;
    state.counters["x_gs"] = mine.pageMs / gsPageMs;
    state.counters["peak_MiB"] = mine.peakMiB / runs;
    state.counters["start_MiB"] = mine.startMiB / runs;
    state.counters["gs_peak_MiB"] = gsPeak / runs;
    state.counters["first_data_ms"] = mine.firstDataMs / runs;
    state.counters["hello_ms"] = mine.helloMs / runs;
    if (baseline) {
        state.counters["base_page_ms"] = base.pageMs / runs;
        state.counters["base_cpu_page_ms"] = base.cpuMs / runs;
        state.counters["x_base_cpu"] = mine.cpuMs / base.cpuMs;
        state.counters["x_base"] = mine.pageMs / base.pageMs;
        state.counters["base_peak_MiB"] = base.peakMiB / runs;
        state.counters["base_first_data_ms"] = base.firstDataMs / runs;
        state.counters["same_pages"] = differing == 0 ? 1 : 0;
    }
    state.counters["cores"] = twoCores ? 2 : 0;
    state.counters["workers"] = mine.workers;
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    state.counters["load"] = load;
    state.SetLabel(std::string(photo ? "20-page photo PDF" : "20-page text PDF") +
                   (twoCores ? ", cores 0-1" : "") +
                   (workers == 1  ? ", one worker"
                    : workers > 1 ? ", " + std::to_string(workers) + " workers"
                                  : ""));
}

// {photo, cores, workers}: every row's gs figures come from the same row.
BENCHMARK(BM_Job)
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 0, 1})
    ->Args({1, 0, 1})
    ->Args({0, 0, 4})
    ->Args({1, 0, 4})
    ->Args({0, 2, 0})
    ->Args({1, 2, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace
} // namespace vantrel

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--job") == 0)
        return vantrel::jobMain(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc >= 4 && std::strcmp(argv[1], "--peak") == 0)
        return vantrel::peakMain(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
