/*
 * Drives FwUiStore through checks, updates, failures and rollbacks, and watches both the state it
 * returns and the callbacks it makes. The long first test is one story on one store: its
 * expectations rest on what earlier calls left behind, so its steps cannot be reordered. The last
 * test shares a store between threads.
 */
#include "Base/Error.h"
#include "Updates/FwUiStore.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

// Sets just the two fields the store's lookups are tested on; the rest keep their defaults.
FwManifest rel(const std::string& version, FwChannel channel) {
    FwManifest m;
    m.version = version;
    m.channel = channel;
    return m;
}

// Counts the callbacks and keeps the last state they carried.
struct Listener {
    int calls = 0;
    FwUi last;
    void attach(FwUiStore& store) {
        // The callback holds this, so a Listener must stay in place while its store can still call
        // it.
        store.setChanged([this](const FwUi& ui) {
            ++calls;
            last = ui;
        });
    }
};

TEST(FwUiStore, CallsBackExactlyOnChange) {
    FwUiStore store;
    Listener l;
    l.attach(store);

    EXPECT_TRUE(store.checkStarted());
    EXPECT_EQ(l.calls, 1);
    EXPECT_FALSE(store.checkStarted()) << "a check runs";
    EXPECT_EQ(l.calls, 1);
    // The arguments after the map are "failed" and "manual". A channel mapped to nullopt is known
    // to be empty, and a version picks its channel: 2.4.1 reads wifi4M, 3.0.0 reads wifi8M.
    store.checkEnded(
        {{FwChannel::wifi4M, rel("2.5.0", FwChannel::wifi4M)}, {FwChannel::wifi8M, std::nullopt}}, false,
        false);
    EXPECT_EQ(l.calls, 2);
    EXPECT_EQ(l.last, store.ui());
    EXPECT_FALSE(l.last.checking);
    EXPECT_EQ(l.last.manifestFor("2.4.1")->version, "2.5.0");
    EXPECT_TRUE(l.last.emptyFor("3.0.0"));
    // This answer leaves out wifi4M, whose 2.5.0 has to survive; losing it would be a change and a
    // third call.
    store.checkEnded({{FwChannel::wifi8M, std::nullopt}}, false, false);
    EXPECT_EQ(l.calls, 2) << "the same answer changes nothing";

    EXPECT_TRUE(store.begin("A1"));
    EXPECT_FALSE(store.begin("B2"));
    EXPECT_FALSE(store.checkStarted()) << "an update runs";
    // Percentages are held within 0 to 100. After the clamp, 140 and 100 are the same state, so
    // the next step calls nobody.
    store.step(FwPhase::uploading, 140);
    EXPECT_EQ(store.ui().pct, 100);
    const int before = l.calls;
    store.step(FwPhase::uploading, 100);
    EXPECT_EQ(l.calls, before);
    store.step(FwPhase::uploading, -5);
    EXPECT_EQ(store.ui().pct, 0);
    // While an update runs, its phase is reported for other serials too; once it has failed, just
    // its own printer shows it.
    EXPECT_EQ(store.ui().statusFor("other"), FwPhase::uploading);

    store.fail("fw.err.busy", "", false, "SIG1");
    EXPECT_EQ(store.ui().statusFor("other"), FwPhase::idle);
    EXPECT_EQ(store.ui().statusFor("a1"), FwPhase::failed);
    store.step(FwPhase::uploading, 50);
    EXPECT_EQ(store.ui().phase, FwPhase::failed) << "no step at rest";
    EXPECT_TRUE(store.checkStarted()) << "a check may start in phase failed";
    store.checkEnded({}, true, false);
    EXPECT_FALSE(store.ui().checkFailed) << "an automatic check leaves the flag";
    store.checkEnded({}, true, true);
    EXPECT_TRUE(store.ui().checkFailed);
    EXPECT_EQ(store.ui().phase, FwPhase::failed);
    store.checkEnded({{FwChannel::wifi4M, std::nullopt}}, false, false);
    EXPECT_EQ(store.ui().phase, FwPhase::failed) << "not asked for: the failure stays";
    EXPECT_FALSE(store.ui().checkFailed);
    EXPECT_FALSE(store.ui().manifestFor("2.0.0"));
    EXPECT_TRUE(store.ui().emptyFor("2.0.0"));

    const int n = l.calls;
    store.noteState("SIG1");
    EXPECT_EQ(l.calls, n);
    // A new signature clears the failure but keeps failSig. SIG3 then finds nothing to clear,
    // which leaves one call for three notes.
    store.noteState("SIG2");
    EXPECT_EQ(store.ui().phase, FwPhase::idle);
    EXPECT_EQ(store.ui().failSig, "SIG1");
    store.noteState("SIG3");
    EXPECT_EQ(l.calls, n + 1);

    store.fail("fw.err.busy", "x", true, "S");
    store.checkEnded(rel("2.6.0", FwChannel::wifi4M), true);
    EXPECT_EQ(store.ui().phase, FwPhase::idle) << "a successful manual check clears the failure";
    EXPECT_EQ(store.ui().errorKey, "");

    EXPECT_TRUE(store.begin("A1"));
    store.step(FwPhase::copying, 10);
    EXPECT_FALSE(store.begin("A1"));
    // A vanished drive resets the copied state but not a finished update.
    store.copied();
    store.driveGone();
    EXPECT_EQ(store.ui().phase, FwPhase::idle);
    store.done("2.6.0");
    store.driveGone();
    EXPECT_EQ(store.ui().phase, FwPhase::done);
    store.fail("k", "a", true, "S");
    EXPECT_TRUE(store.begin("A1"));
    EXPECT_EQ(store.ui().errorKey, "");
    EXPECT_FALSE(store.ui().direct);
    EXPECT_EQ(store.ui().failSig, "S") << "begin keeps the failure's signature";

    store.restoreRolledBack({{"a1b2", "2.5.0"}});
    store.rolledBack("A1B2", "2.6.0");
    // What was noted in this session outranks what is restored: A1B2 keeps 2.6.0 over the stored
    // 2.4.0, while the new c3 is taken in.
    store.restoreRolledBack({{"A1B2", "2.4.0"}, {"c3", "1.0.0"}});
    EXPECT_EQ(store.ui().rolledBackFor("a1b2"), "2.6.0");
    EXPECT_EQ(store.ui().rolledBackFor("C3"), "1.0.0");
}

TEST(FwUiStore, FailureOfAnErrorDependsOnThePhase) {
    // The same error reads differently by phase; without a text of its own it is named by its
    // type.
    EXPECT_EQ(FwUiStore::failure(FwPhase::downloading, TransportError("x")),
              (std::pair<std::string, std::string>{"fw.err.download", ""}));
    EXPECT_EQ(FwUiStore::failure(FwPhase::uploading, TransportError("x")),
              (std::pair<std::string, std::string>{"fw.err.other", "TransportError"}));
}

TEST(FwUiStore, CallbackMayCallTheStoreAndThreadsMayShareIt) {
    FwUiStore store;
    std::atomic<int> calls{0};
    store.setChanged([&](const FwUi&) {
        ++calls;
        (void)store.ui(); // no deadlock: the lock is released before the call
    });
    // Steps are ignored at rest, so the update must have begun first.
    ASSERT_TRUE(store.begin("A1"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i <= 100; ++i)
                store.step(t % 2 ? FwPhase::uploading : FwPhase::copying, i);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(store.ui().running());
    // A thread's 101 steps leave 101 different percentages in turn, so the state changes at least
    // 100 times; with the call from begin that makes 101, however the threads interleave.
    EXPECT_GT(calls.load(), 100);
}

} // namespace
} // namespace vantrel
