// What the job store costs the thread that calls it: appending one job's line to a
// history file of 200 jobs (the app calls this on its main thread after every job
// change), against a plain append of the same bytes; and opening such a history.
#include "Jobs/JobStore.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <filesystem>
#include <stdlib.h>
#include <unistd.h>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

struct Folder {
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "vantrel-bench-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

std::shared_ptr<JobRecord> sample(int i) {
    auto job = std::make_shared<JobRecord>("2026-12-16T10:00:00.000Z-" + std::to_string(100000 + i),
                                           "Quarterly report.pdf", 1'765'000'000'000 + i);
    job->setState(JobState::printed);
    job->setFinished(1'765'000'100'000 + i);
    job->setDoc(JobDoc("pdf", {"/home/u/.local/share/KEL/VANTREL/jobs/x/doc.pdf"}, "A4", std::nullopt, 1,
                       std::nullopt, JobPrintOptions{}));
    return job;
}

JobStore::Options optionsIn(const fs::path& folder) {
    JobStore::Options o;
    o.file = folder / "jobs" / "jobs.jsonl";
    o.keepDays = 100'000;
    return o;
}

void StoreUpdate(benchmark::State& state) {
    Folder folder;
    JobStore store(optionsIn(folder.path));
    for (int i = 0; i < 200; ++i)
        store.update(sample(i));
    auto job = sample(7);
    for (auto _ : state)
        store.update(job);
}
BENCHMARK(StoreUpdate)->Unit(benchmark::kMicrosecond);

// The same bytes appended by open, write, close.
void PlainAppend(benchmark::State& state) {
    Folder folder;
    auto file = folder.path / "plain.jsonl";
    auto line = JobStore::line(*sample(7)) + "\n";
    for (auto _ : state) {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
        ::close(fd);
    }
}
BENCHMARK(PlainAppend)->Unit(benchmark::kMicrosecond);

void StoreOpen(benchmark::State& state) {
    Folder folder;
    {
        JobStore store(optionsIn(folder.path));
        for (int i = 0; i < 800; ++i)
            store.update(sample(i % 200));
    }
    for (auto _ : state) {
        JobStore store(optionsIn(folder.path));
        benchmark::DoNotOptimize(store.all().size());
    }
}
BENCHMARK(StoreOpen)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
