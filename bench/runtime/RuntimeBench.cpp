// What the runtime's building blocks cost, each against the plain reference of the
// same work in the same run:
//   blocking() call            vs  create and join a std::thread
//   Task::spawn().value()      vs  create and join a std::thread
//   SerialQueue::call()        vs  a hand-made hop to a worker (mutex + condition)
//   formatDouble()             vs  std::to_chars shortest (the digits it starts from)
//
//     build/release/bench/runtime/runtime_bench
#include "Base/FormatDouble.h"
#include "Runtime/Blocking.h"
#include "Runtime/SerialQueue.h"
#include "Runtime/Task.h"

#include <benchmark/benchmark.h>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace vantrel;

void threadReference(benchmark::State& state) {
    for (auto _ : state) {
        int value = 0;
        std::thread thread([&] { value = 1; });
        thread.join();
        benchmark::DoNotOptimize(value);
    }
}
// The work runs on another thread, which the default CPU time of the calling thread would miss, so
// wall-clock time is used.
BENCHMARK(threadReference)->UseRealTime();

void blockingCall(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(blocking([] {}, [] { return 1; }));
}
BENCHMARK(blockingCall)->UseRealTime();

void taskSpawnValue(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(Task::spawn([] { return 1; }).value());
}
BENCHMARK(taskSpawnValue)->UseRealTime();

// The least a hop to another thread and back can cost with a mutex and conditions.
class HandMadeWorker {
public:
    HandMadeWorker() : thread_([this] { loop(); }) {}
    // An empty function is the stop mark. It joins the back of the queue, so work posted earlier
    // still runs, and the join keeps the members alive until the loop has ended.
    ~HandMadeWorker() {
        post({});
        thread_.join();
    }
    // The posted function refers to locals on this stack frame, so call() must not return before
    // that function has set done.
    int call(int x) {
        int result = 0;
        bool done = false;
        std::mutex m;
        std::condition_variable cv;
        post([&] {
            std::lock_guard lock(m);
            result = x + 1;
            done = true;
            // Notifying while the lock is held matters: the caller cannot wake, return and destroy
            // cv until this function has let go of m.
            cv.notify_one();
        });
        std::unique_lock lock(m);
        // If the worker finished first, done is already true and the wait returns at once; the
        // check also absorbs spurious wakes.
        cv.wait(lock, [&] { return done; });
        return result;
    }

private:
    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(fn));
        }
        wake_.notify_one();
    }
    void loop() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty(); });
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            // Only the destructor posts an empty function, and returning here ends the thread so
            // that its join can finish.
            if (!fn)
                return;
            // Runs with mutex_ released, so other posts can queue up meanwhile.
            fn();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    // Declared last because members are built in this order: the new thread enters loop() at once
    // and needs the mutex, condition and queue ready.
    std::thread thread_;
};

void hopReference(benchmark::State& state) {
    HandMadeWorker worker;
    int x = 0;
    for (auto _ : state)
        x = worker.call(x);
    benchmark::DoNotOptimize(x);
}
BENCHMARK(hopReference)->UseRealTime();

void serialQueueCall(benchmark::State& state) {
    SerialQueue queue("bench");
    int x = 0;
    for (auto _ : state)
        x = queue.call([x] { return x + 1; });
    benchmark::DoNotOptimize(x);
}
BENCHMARK(serialQueueCall)->UseRealTime();

std::vector<double> sampleDoubles() {
    // A fixed seed gives both formatting benchmarks the same 4096 values.
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> any(-1e6, 1e6);
    std::vector<double> values(4096);
    for (auto& v : values)
        v = any(random);
    return values;
}

void toCharsReference(benchmark::State& state) {
    auto values = sampleDoubles();
    // The shortest scientific form of a double takes at most 24 characters, so 32 always suffice.
    char buffer[32];
    std::size_t i = 0;
    for (auto _ : state) {
        auto r =
            std::to_chars(buffer, buffer + sizeof buffer, values[i++ & 4095], std::chars_format::scientific);
        benchmark::DoNotOptimize(r.ptr);
    }
}
BENCHMARK(toCharsReference);

void formatDoubleText(benchmark::State& state) {
    auto values = sampleDoubles();
    std::size_t i = 0;
    // The mask wraps the index because 4096 is a power of two: 4095 is followed by 0. The
    // reference pays for the same indexing.
    for (auto _ : state)
        benchmark::DoNotOptimize(formatDouble(values[i++ & 4095]));
}
BENCHMARK(formatDoubleText);

} // namespace

BENCHMARK_MAIN();
