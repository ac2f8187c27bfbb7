// The updates' transfers, each against a reference measured in the same iteration or run:
// - The self-update's download of a 100 and a 400 MiB package (ReleaseGet::stream into
//   AppPackageFile: 256 KiB chunks written, hashed and size-checked as they come) against
//   `curl -o` of the same file from the same HTTPS service on loopback. Each download runs in a
//   child process of its own; the counters give its seconds, MiB/s and peak resident memory
//   (ru_maxrss), so "peak RSS under 64 MiB" is read off the row.
// - The firmware upload of a 4 MiB image to the printer emulator over TCP on loopback (FwUpdater:
//   hello, status, FW_BEGIN, 61,440-byte data frames, the verdict; the restart watch answered at
//   once), against the same bytes written in the same chunks through a plain loopback socket to a
//   reader that drops them (`x_raw_tcp`: how many times the raw socket's time the upload takes).
// - The copy onto the update drive (UpdateDrive::copyFirmware: 64 KiB writes, fsync of the file
//   and its folder) of 150,000 bytes and of 4 MiB, against `cp` of the same file followed by
//   `sync` of the copy and the folder, into the same folder (`x_cp_sync`); `two_starts_ms` is
//   what starting two programs (`true`) costs on the machine, a part of the reference's time.
// The files live in a folder made under the current directory (or VANTREL_BENCH_DIR) and are
// deleted at the end.
#include "Codec/SHA256.h"
#include "ReleaseServer.h"
#include "Support/PrinterEmulator.h"
#include "Support/TestKey.h"
#include "Updates/AppPackageFile.h"
#include "Updates/FwUpdater.h"
#include "Updates/ReleaseGet.h"
#include "Updates/UpdateDrive.h"
#include "Vtl/TcpVtlLink.h"
#include "Vtl/VtlProtocol.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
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
    }
    ~Bench() {
        server.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    const AppManifest& package(int mib) {
        if (!server)
            server = std::make_unique<test::ReleaseServer>();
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

// A firmware image of `size` bytes (not compressible, as real images are not).
Bytes imageOf(std::size_t size) {
    Bytes image(size);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& b : image) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x >> 56);
    }
    return image;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `bytes` written in `chunk`-byte writes through a loopback TCP connection to a reader that
// drops them and answers one byte at the end; the seconds from connect to that byte.
double rawTcpSeconds(ByteView bytes, std::size_t chunk) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no loopback listener");
    std::thread reader([listener] {
        const int peer = accept(listener, nullptr, nullptr);
        std::vector<char> sink(1 << 16);
        while (read(peer, sink.data(), sink.size()) > 0) {
        }
        const char done = 1;
        (void)!write(peer, &done, 1);
        close(peer);
    });
    const auto start = std::chrono::steady_clock::now();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("no loopback connection");
    for (std::size_t sent = 0; sent < bytes.size();) {
        const std::size_t n = std::min(chunk, bytes.size() - sent);
        for (std::size_t done = 0; done < n;) {
            const ssize_t w = write(fd, bytes.data() + sent + done, n - done);
            if (w <= 0)
                throw std::runtime_error("loopback write failed");
            done += static_cast<std::size_t>(w);
        }
        sent += n;
    }
    shutdown(fd, SHUT_WR);
    char done = 0;
    (void)!read(fd, &done, 1);
    const double seconds = secondsSince(start);
    close(fd);
    reader.join();
    close(listener);
    return seconds;
}

void BM_FirmwareUploadTcp(benchmark::State& state) {
    const Bytes image = imageOf(static_cast<std::size_t>(state.range(0)) << 20);
    test::useTestKey();
    test::PrinterEmulator::Options options;
    options.key = test::testKey();
    options.statusJson =
        R"({"sn":"VT24A0001234","fw":"2.4.1","up":100,"host":"prn-1.local","ap":1,"ota":0,"proto":5})";
    double raw = 0;
    double ours = 0;
    for (auto _ : state) {
        raw += rawTcpSeconds(image, VtlProtocol::dataChunk);
        test::PrinterEmulator printer(options); // a printer on 2.4.1 for each upload
        const int port = printer.listen("127.0.0.1", 0);
        BoardInfo updated;
        updated.serial = options.serial;
        updated.firmware = "2.5.0";
        updated.uptimeSeconds = FwUpdater::confirmedUptimeS;
        const auto clockMs = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
        FwUpdater updater(
            options.serial, "2.5.0", image, [port] { return TcpVtlLink::connect("127.0.0.1", port); },
            [updated] { return std::optional<BoardInfo>(updated); }, clockMs, [](std::int64_t) {});
        updater.pollMs = 0;
        const auto start = std::chrono::steady_clock::now();
        const FwResult result = updater.run([](FwStep, int) {});
        const double seconds = secondsSince(start);
        if (!result.ok || printer.firmwareReceived() != image) {
            state.SkipWithError(("the upload failed: " + result.key + " " + result.detail).c_str());
            return;
        }
        ours += seconds;
        state.SetIterationTime(seconds);
    }
    // Rates by hand: the library's rates divide by CPU time, not the manual time.
    const double mib =
        static_cast<double>(image.size()) / (1 << 20) * static_cast<double>(state.iterations());
    state.counters["MiB_per_s"] = mib / ours;
    state.counters["raw_tcp_MiB_per_s"] = mib / raw;
    state.counters["x_raw_tcp"] = ours / raw;
}

// Runs a program to its end; its exit code (-1 when it could not start or died).
int runToEnd(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_DriveCopy(benchmark::State& state) {
    auto& b = bench();
    const Bytes image = imageOf(static_cast<std::size_t>(state.range(0)));
    const fs::path drive = b.dir / "drive";
    fs::create_directories(drive);
    const fs::path source = b.dir / "source.bin";
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    double reference = 0;
    double starts = 0;
    double ours = 0;
    for (auto _ : state) {
        // What starting two programs costs here, in the reference's time too.
        auto start = std::chrono::steady_clock::now();
        runToEnd({"true"});
        runToEnd({"true"});
        starts += secondsSince(start);
        // cp and sync (the copy and its folder), as one would by hand.
        start = std::chrono::steady_clock::now();
        const bool copied = runToEnd({"cp", source.string(), (drive / "by-cp.bin").string()}) == 0 &&
                            runToEnd({"sync", (drive / "by-cp.bin").string(), drive.string()}) == 0;
        reference += secondsSince(start);
        fs::remove(drive / "by-cp.bin");
        start = std::chrono::steady_clock::now();
        UpdateDrive::copyFirmware(image, "fw.bin", drive, {});
        const double seconds = secondsSince(start);
        fs::remove(drive / "fw.bin");
        if (!copied) {
            state.SkipWithError("cp or sync failed");
            return;
        }
        ours += seconds;
        state.SetIterationTime(seconds);
    }
    fs::remove(source);
    const double mib =
        static_cast<double>(image.size()) / (1 << 20) * static_cast<double>(state.iterations());
    state.counters["MiB_per_s"] = mib / ours;
    state.counters["cp_sync_ms"] = reference / static_cast<double>(state.iterations()) * 1000;
    state.counters["two_starts_ms"] = starts / static_cast<double>(state.iterations()) * 1000;
    state.counters["x_cp_sync"] = ours / reference;
}

BENCHMARK(BM_FirmwareUploadTcp)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DriveCopy)->Arg(150000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DriveCopy)->Arg(4 << 20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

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
