/*
 * Checks the locked box from several threads. A whole read-modify-write inside withLock has to act
 * as one step, and a value that store replaces has to be destroyed after the lock is given up.
 * Threads are joined before results are checked, so the expected numbers are exact.
 */
#include "Runtime/Atomic.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace vantrel;

TEST(Atomic, ReadModifyWriteAccessesDoNotLoseUpdates) {
    Atomic<long> counter(0);
    Atomic<long> largest(0);
    auto work = [&](long base) {
        for (long i = 0; i < 100'000; ++i) {
            counter.withLock([](long& v) { ++v; });
            largest.withLock([&](long& v) { v = std::max(v, base + i); });
        }
    };
    std::thread a(work, 0), b(work, 1'000'000);
    a.join();
    b.join();
    EXPECT_EQ(counter.load(), 200'000);
    // Thread b ends on 1'000'000 + 99'999; thread a never gets past 99'999.
    EXPECT_EQ(largest.load(), 1'099'999);
}

TEST(Atomic, TestAndSetAnswersTrueExactlyOnce) {
    Atomic<bool> flag(false);
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // exchange gives back the old value, so only the call that finds false answers true.
            bool won = flag.withLock([](bool& v) { return !std::exchange(v, true); });
            if (won)
                ++winners;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(winners, 1);
}

namespace {
// Reads the box from its destructor, as a link's close might: that must not run under the lock.
struct ReadsBoxWhenDestroyed {
    Atomic<std::shared_ptr<ReadsBoxWhenDestroyed>>* box = nullptr;
    bool* destroyed = nullptr;
    ~ReadsBoxWhenDestroyed() {
        if (box)
            (void)box->load();
        *destroyed = true;
    }
};
} // namespace

TEST(Atomic, AReplacedValueIsReleasedOutsideTheLock) {
    bool destroyed = false;
    Atomic<std::shared_ptr<ReadsBoxWhenDestroyed>> box(nullptr);
    auto value = std::make_shared<ReadsBoxWhenDestroyed>();
    value->box = &box;
    value->destroyed = &destroyed;
    box.store(std::move(value));
    // value was moved into the box, so this drops the last reference: the destructor runs during
    // the call and loads from this same box.
    box.store(nullptr);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(box.exchange(nullptr), nullptr);
}
