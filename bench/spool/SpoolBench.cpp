// One job's hand-over from the backend to the app's spool server on loopback,
// against the plain reference of the same transfer: a loopback connection whose
// server copies the bytes to a file through one 64 KiB buffer, syncs it and
// answers one line. The difference is what the spool connection adds (header,
// owner checks, one thread per connection, the main-actor hop, filing).
//
//     build/release/bench/spool/spool_bench --benchmark_format=json > spool.json
//     python3 bench/spool/ratios.py spool.json
#include "Driver/SpoolServer.h"
#include "Runtime/MainActor.h"
#include "Runtime/RunLoop.h"
#include "SpoolWire/LoopbackAddress.h"
#include "vantrel-backend/Backend.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

// mkdtemp replaces the X's inside the string's own buffer, so the string returned is the name of
// the folder just created. The caller owns that folder and removes it.
fs::path scratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "spool-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// The same size gives the same bytes on each call, so both benchmarks send an identical document.
// A size below 5 would still give 5 bytes, because the PDF mark replaces whatever is there.
std::string document(std::size_t size) {
    std::string doc(size, '\0');
    std::uint32_t x = 12345;
    for (auto& c : doc) {
        // The unsigned product wraps modulo 2^32, which is well defined. The top byte is taken
        // because the low bits of such a generator repeat after very short periods.
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    doc.replace(0, 5, "%PDF-"); // both ends take only a PDF
    return doc;
}

// The main actor on a thread of its own, as the app's event loop would be.
struct MainActorLoop {
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(Clock::current(), false);
    std::thread thread;
    MainActorLoop() {
        // Installed before the thread starts, so the main actor is in place before the loop runs.
        // The thread's lambda holds its own reference to the loop.
        MainActor::install(loop);
        thread = std::thread([l = loop] { l->run(); });
    }
    // The order matters: join would wait forever on a loop not told to stop, and the main actor is
    // cleared only once no thread is running it.
    ~MainActorLoop() {
        loop->stop();
        thread.join();
        MainActor::install(nullptr);
    }
};

void BM_SpoolHandOver(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const fs::path folder = scratchFolder();
    // Declared before the server, so it is destroyed after it and the main actor outlives the
    // server.
    MainActorLoop mainActor;
    SpoolServer::Options options;
    // Port 0 leaves the choice to the system, so server.port() is read only after start() has
    // succeeded.
    options.port = 0;
    options.trustedUsers = {geteuid()};
    SpoolServer server(
        folder / "incoming",
        [](const SpoolWire::Header&, const fs::path& file) {
            // Deleting each filed document keeps the disk from filling over many iterations; the
            // reference deletes its copy too.
            fs::remove(file);
            return std::optional<std::string>("job");
        },
        options);
    if (!server.start()) {
        state.SkipWithError("the spool server did not start");
        return;
    }
    const int input = memfd_create("doc", MFD_CLOEXEC);
    const std::string doc = document(size);
    if (write(input, doc.data(), doc.size()) != static_cast<ssize_t>(doc.size()))
        state.SkipWithError("memfd");
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    Backend::Hooks hooks;
    hooks.port = server.port();
    hooks.accountOf = [](const std::string&) { return std::optional<uid_t>(geteuid()); };

    for (auto _ : state) {
        // The write above leaves the descriptor's offset at the end of the document, so each run
        // has to start from a rewind.
        lseek(input, 0, SEEK_SET);
        const int code = Backend(hooks, {input, sink, sink})
                             .run({"vantrel", "1", "bench", "Bench", "1", ""}, std::string("vantrel:/usb"));
        if (code != Backend::OK)
            state.SkipWithError("the hand-over failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.SetLabel("spool");
    server.stop();
    close(input);
    close(sink);
    fs::remove_all(folder);
}

void BM_LoopbackFileCopyReference(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const fs::path folder = scratchFolder();
    const std::string doc = document(size);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = loopbackAddress(0);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Listening starts before the server thread exists, so an early connect waits in the queue
    // instead of being refused.
    listen(listener, 8);
    // The bind asked for port 0; getsockname writes the real port back into the address that the
    // client connects to.
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    const int input = memfd_create("doc", MFD_CLOEXEC);
    if (write(input, doc.data(), doc.size()) != static_cast<ssize_t>(doc.size()))
        state.SkipWithError("memfd");
    std::vector<char> chunk(256 * 1024);

    std::thread server([&] {
        std::vector<char> buffer(64 * 1024);
        for (int n = 0;; ++n) {
            const int fd = accept(listener, nullptr, nullptr);
            if (fd < 0)
                return;
            const auto file = folder / ("doc-" + std::to_string(n));
            const int out = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            // No header announces the length here, so the server counts down from the known size.
            // A 1 MiB document takes at least 16 receives of 64 KiB.
            std::size_t remaining = size;
            while (remaining > 0) {
                const ssize_t got = recv(fd, buffer.data(), std::min(remaining, buffer.size()), 0);
                if (got <= 0)
                    break;
                (void)!write(out, buffer.data(), static_cast<std::size_t>(got));
                remaining -= static_cast<std::size_t>(got);
            }
            // The sync comes before the answer, so the client's wait includes the flush to disk.
            fsync(out);
            close(out);
            fs::remove(file);
            send(fd, "OK job\n", 7, MSG_NOSIGNAL);
            close(fd);
        }
    });

    for (auto _ : state) {
        // The client streams the document from its file through one buffer, as the backend does.
        lseek(input, 0, SEEK_SET);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        for (ssize_t got; (got = read(input, chunk.data(), chunk.size())) > 0;) {
            std::string_view rest(chunk.data(), static_cast<std::size_t>(got));
            // send may take only part of the chunk: if it accepts 100,000 of 262,144 bytes, the
            // next call starts at the remaining 162,144.
            while (!rest.empty()) {
                const ssize_t n = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
        }
        // Waiting for the answer keeps the iteration open until the server has synced and removed
        // its file.
        char answer[16];
        (void)!recv(fd, answer, sizeof answer, 0);
        close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.SetLabel("reference");
    // On Linux this wakes the blocked accept with an error, which ends the server thread. The join
    // must precede the close and the end of the locals that thread uses by reference.
    shutdown(listener, SHUT_RDWR);
    server.join();
    close(listener);
    close(input);
    fs::remove_all(folder);
}

} // namespace

// Sizes are 1, 16 and 128 MiB. Wall time is used because much of the work happens on other threads
// or in waiting, which this thread's processor time would miss.
BENCHMARK(BM_SpoolHandOver)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Arg(128 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LoopbackFileCopyReference)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Arg(128 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
