// The self-update's download of a 100 and a 400 MiB package (ReleaseGet::stream into
// AppPackageFile: 256 KiB chunks written, hashed and size-checked as they come) against
// `curl -o` of the same file from the same HTTPS service on loopback. Each download runs in a
// child process of its own; the counters give its seconds, MiB/s and peak resident memory
// (ru_maxrss), so "peak RSS under 64 MiB" is read off the row. The files live in a folder made
// under the current directory (or VANTREL_BENCH_DIR) and are deleted at the end.
#include "Codec/SHA256.h"
#include "ReleaseServer.h"
#include "Updates/AppPackageFile.h"
#include "Updates/ReleaseGet.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

struct Bench {
    fs::path dir;
    std::unique_ptr<test::ReleaseServer> server;
    std::map<int, AppManifest> packages; // by MiB
    Bench() {
        const char* where = std::getenv("VANTREL_BENCH_DIR");
        std::string pattern = (fs::path(where ? where : fs::current_path().string()) / "update-bench-XXXXXX");
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        setenv("TMPDIR", dir.c_str(), 1); // the server's files go there too
        server = std::make_unique<test::ReleaseServer>();
    }
    ~Bench() {
        server.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    const AppManifest& package(int mib) {
        if (auto it = packages.find(mib); it != packages.end())
            return it->second;
        for (auto& [size, m] : packages) // one big file on disk at a time
            fs::remove(server->root() / m.file);
        packages.clear();
        AppManifest m;
        m.version = "1.0.1";
        m.file = "p" + std::to_string(mib) + ".deb";
        m.size = std::int64_t{mib} << 20;
        Bytes block(1 << 20);
        std::uint64_t x = 88172645463325252ull;
        SHA256::Hasher hash;
        std::ofstream out(server->root() / m.file, std::ios::binary);
        for (int i = 0; i < mib; ++i) {
            for (std::size_t j = 0; j + 8 <= block.size(); j += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                std::memcpy(block.data() + j, &x, 8);
            }
            hash.update(block);
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size()));
        }
        m.sha256 = toHex(hash.finalize());
        return packages[mib] = m;
    }
};

Bench*& benchState() {
    static Bench* b = nullptr;
    return b;
}

Bench& bench() {
    if (!benchState())
        benchState() = new Bench;
    return *benchState();
}

struct Run {
    double seconds = 0;
    double peakMiB = 0;
    double cpuSeconds = 0; // user and system time of the child
    int status = -1;
};

// Runs `body` in a child process; its time, peak memory and exit status.
template <class F> Run inChild(F body) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    run.cpuSeconds = secs(usage.ru_utime) + secs(usage.ru_stime);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

void report(benchmark::State& state, const Run& run, std::int64_t bytes) {
    if (run.status != 0)
        state.SkipWithError("the download failed");
    state.SetIterationTime(run.seconds);
    state.counters["MiB_per_s"] = static_cast<double>(bytes) / (1 << 20) / run.seconds;
    state.counters["peak_rss_MiB"] = run.peakMiB;
    state.counters["cpu_s"] = run.cpuSeconds;
}

void BM_SelfUpdateDownload(benchmark::State& state) {
    auto& b = bench();
    const AppManifest m = b.package(static_cast<int>(state.range(0)));
    const std::string url = b.server->url("/" + m.file);
    const fs::path out = b.dir / "got.deb";
    for (auto _ : state) {
        const Run run = inChild([&] {
            try {
                AppPackageFile file(out, m, {});
                ReleaseGet::stream(url, AppPackageFile::chunkBytes, [&](ByteView data, bool last) {
                    if (last)
                        file.finish(data);
                    else
                        file.add(data);
                });
                return 0;
            } catch (const std::exception&) {
                return 1;
            }
        });
        fs::remove(out);
        report(state, run, m.size);
    }
}

void BM_CurlDownload(benchmark::State& state) {
    auto& b = bench();
    const AppManifest m = b.package(static_cast<int>(state.range(0)));
    const std::string url = b.server->url("/" + m.file);
    const fs::path out = b.dir / "curl.deb";
    for (auto _ : state) {
        const Run run = inChild([&] {
            execlp("curl", "curl", "-sSf", "--cacert",
                   (test::RelayEmulator::certificates() / "ca.pem").c_str(), "-o", out.c_str(), url.c_str(),
                   static_cast<char*>(nullptr));
            return 127;
        });
        fs::remove(out);
        report(state, run, m.size);
    }
}

// Each size: ours, then curl on the same file (the file is made once per size).
BENCHMARK(BM_SelfUpdateDownload)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CurlDownload)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SelfUpdateDownload)->Arg(400)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CurlDownload)->Arg(400)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
} // namespace vantrel

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete vantrel::benchState(); // the server stops and the files go
    return 0;
}
