// The printer directory with a probe, a sweep and a clock of the test's own.
#include "Discovery/PrinterDirectory.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/ManualClock.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <thread>
#include <unicode/locid.h>

namespace vantrel {
namespace {

// Makes a record that the directory accepts when the serial is valid. The firmware text must not
// be empty, since found ignores a record without it.
BoardInfo printer(const std::string& serial, const std::string& ip, const std::string& name = "",
                  const std::string& host = "") {
    BoardInfo b;
    b.serial = serial;
    b.ip = ip;
    b.firmware = "2.4.1";
    b.name = name;
    b.host = host;
    return b;
}

// What the fakes saw, in order, with a bounded wait for more.
struct Events {
    // Mutable so that the const methods count and waitFor can lock it.
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    std::vector<std::string> log;
    void add(const std::string& e) {
        {
            std::lock_guard lock(mutex);
            log.push_back(e);
        }
        // Notified after the inner block has released the mutex, so a woken waiter need not wait
        // for it again.
        cv.notify_all();
    }
    long count(const std::string& e) const {
        std::lock_guard lock(mutex);
        return std::count(log.begin(), log.end(), e);
    }
    // The condition is checked before sleeping, so an event logged earlier counts as well. The
    // number is a total since the log was last cleared, not the number of new events.
    bool waitFor(const std::string& e, long n) const {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10),
                           [&] { return std::count(log.begin(), log.end(), e) >= n; });
    }
};

class PrinterDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        book = std::make_shared<PrinterBook>(PrinterBook::Map{}, [](const PrinterBook::Map&) {});
        make();
    }
    // Builds the directory from fakes: a probe that looks up answers, a sweep that reports
    // sweepFinds, then the chosen serial, the cable serials and the fallback name. The last turns
    // "DDDDDDDDDDD4" into "VANTREL DDD4".
    void make() {
        dir = PrinterDirectory::make(
            book,
            [this](const std::string& ip) -> std::optional<BoardInfo> {
                // Logged before the answer is looked up, so a test that waits for this event may
                // go on while the pass is still running.
                events.add("probe");
                std::optional<BoardInfo> answer;
                {
                    std::lock_guard lock(mutex);
                    auto it = answers.find(ip);
                    if (it != answers.end())
                        answer = it->second;
                }
                return answer;
            },
            [this](const std::function<void(const BoardInfo&)>& found) {
                events.add("sweep");
                // Lets a test run code in the middle of a sweep, on the thread that does the
                // sweeping.
                if (duringSweep)
                    duringSweep();
                std::vector<BoardInfo> all;
                {
                    // The list is copied under the lock and reported without it, so the mutex is
                    // not held while found runs the directory's code and its callbacks.
                    std::lock_guard lock(mutex);
                    all = sweepFinds;
                }
                for (const BoardInfo& b : all)
                    found(b);
            },
            [this] { return chosen; }, [this] { return cable; },
            [](const std::string& serial) { return "VANTREL " + serial.substr(serial.size() - 4); });
        // Events stands in for the listeners, so the log shows how often, and in what order, the
        // directory called them.
        dir->changed = [this] { events.add("changed"); };
        dir->seen = [this](const BoardInfo& b) { events.add("seen " + b.serial); };
    }
    // Sets what a probe of this address hears from now on; nullopt makes the address silent, which
    // the directory counts as a miss.
    void answer(const std::string& ip, std::optional<BoardInfo> b) {
        std::lock_guard lock(mutex);
        if (b)
            answers[ip] = *b;
        else
            answers.erase(ip);
    }

    // Guards answers and sweepFinds in the probe and the sweep, which can run on the watch loop's
    // thread. The event log has its own mutex.
    std::mutex mutex;
    std::map<std::string, BoardInfo> answers; // by address
    std::vector<BoardInfo> sweepFinds;
    std::function<void()> duringSweep;
    std::string chosen;
    std::vector<std::string> cable;
    Events events;
    std::shared_ptr<PrinterBook> book;
    // Declared last and so released first, before the members that its callbacks use.
    std::shared_ptr<PrinterDirectory> dir;
};

TEST_F(PrinterDirectoryTest, FoundTakesOnlyPrintersOfThisKindFromTheLocalNetwork) {
    BoardInfo remote = printer("AAAAAAAAAAA1", "10.0.0.9");
    remote.viaRemote = true;
    // Four records that must be ignored: a serial in lower case, one of 11 characters, one whose
    // firmware is cleared in the loop, and one that came by remote.
    for (const BoardInfo& b : {printer("aaaaaaaaaaa1", "10.0.0.1"), printer("AAAAAAAAAA1", "10.0.0.1"),
                               printer("AAAAAAAAAAA1", "10.0.0.1", "", ""), remote}) {
        // Elements of an initializer list are const, so the firmware is cleared on a copy. The
        // condition picks the third record and leaves the remote one complete, so that one can
        // fail only for being remote.
        BoardInfo odd = b;
        if (b.serial == "AAAAAAAAAAA1" && !b.viaRemote)
            odd.firmware.clear();
        dir->found(odd);
    }
    EXPECT_TRUE(events.log.empty());
    EXPECT_FALSE(dir->net("AAAAAAAAAAA1"));

    dir->found(printer("AAAAAAAAAAA1", "10.0.0.1", "Office", "vt-a.local"));
    dir->found(printer("AAAAAAAAAAA1", "10.0.0.1", "Office", "vt-a.local")); // equal: changed all the same
    EXPECT_EQ(events.count("changed"), 2);
    EXPECT_EQ(events.count("seen AAAAAAAAAAA1"), 2);
    // Lookup takes a serial in any case, although found refuses one in lower case.
    ASSERT_TRUE(dir->net("aaaaaaaaaaa1"));
    EXPECT_EQ(book->known("AAAAAAAAAAA1"), (KnownPrinter{"10.0.0.1", "vt-a.local", "Office"}));
}

TEST_F(PrinterDirectoryTest, MissesDropAPrinterAtTheThird) {
    dir->found(printer("AAAAAAAAAAA1", "10.0.0.1"));
    // Drops the events of found, so the counts below come from askKnown alone.
    events.log.clear();
    dir->askKnown();
    dir->askKnown();
    EXPECT_TRUE(dir->net("AAAAAAAAAAA1"));
    // Two misses stand at this point. Without the reset, the next silent pass would be the third
    // and drop the printer.
    answer("10.0.0.1", printer("AAAAAAAAAAA1", "10.0.0.1")); // one answer resets the count
    dir->askKnown();
    answer("10.0.0.1", std::nullopt);
    dir->askKnown();
    dir->askKnown();
    EXPECT_TRUE(dir->net("AAAAAAAAAAA1"));
    EXPECT_EQ(events.count("changed"), 0); // the answer equalled the stored record
    EXPECT_EQ(events.count("seen AAAAAAAAAAA1"), 1);
    dir->askKnown();
    EXPECT_FALSE(dir->net("AAAAAAAAAAA1"));
    EXPECT_EQ(events.count("changed"), 1);
    // Two misses, one answer, two misses and the final one make six passes with one probe each.
    EXPECT_EQ(events.count("probe"), 6);
    dir->askKnown(); // nothing left to ask
    EXPECT_EQ(events.count("probe"), 6);
}

TEST_F(PrinterDirectoryTest, AnotherPrinterAtTheAddressIsAMissAndNotAdded) {
    dir->found(printer("AAAAAAAAAAA1", "10.0.0.1"));
    // The address answers, but with another serial. That counts against the printer expected
    // there, and the one that answered has to be found by a sweep to be listed.
    answer("10.0.0.1", printer("BBBBBBBBBBB2", "10.0.0.1"));
    for (int i = 0; i < 3; ++i)
        dir->askKnown();
    EXPECT_FALSE(dir->net("AAAAAAAAAAA1"));
    EXPECT_FALSE(dir->net("BBBBBBBBBBB2"));
}

TEST_F(PrinterDirectoryTest, AnswersThatChangeTheRecordCallChanged) {
    dir->found(printer("AAAAAAAAAAA1", "10.0.0.1", "Old"));
    dir->found(printer("BBBBBBBBBBB2", "10.0.0.2"));
    events.log.clear();
    answer("10.0.0.1", printer("AAAAAAAAAAA1", "10.0.0.1", "Old"));
    answer("10.0.0.2", printer("BBBBBBBBBBB2", "10.0.0.2"));
    dir->askKnown();
    // An answer calls seen even when nothing in the record changed; changed is kept for a real
    // difference.
    EXPECT_EQ(events.count("seen AAAAAAAAAAA1"), 1);
    EXPECT_EQ(events.count("seen BBBBBBBBBBB2"), 1);
    EXPECT_EQ(events.count("changed"), 0);
    answer("10.0.0.1", printer("AAAAAAAAAAA1", "10.0.0.1", "New"));
    dir->askKnown();
    // Both printers answer this pass, but only one record differs, so there is one call.
    EXPECT_EQ(events.count("changed"), 1);
    EXPECT_EQ(dir->net("AAAAAAAAAAA1")->name, "New");
    EXPECT_EQ(book->known("AAAAAAAAAAA1")->name, "New");
}

TEST_F(PrinterDirectoryTest, NothingElseRunsDuringASweep) {
    dir->found(printer("AAAAAAAAAAA1", "10.0.0.1"));
    events.log.clear();
    // Runs inside sweepNow on the same thread, so these calls would deadlock if the directory held
    // a plain lock during the sweep.
    duringSweep = [this] {
        EXPECT_TRUE(dir->sweeping());
        dir->askKnown(); // no probe, no miss
        dir->sweepNow(); // returns at once, without calling changed
    };
    sweepFinds = {printer("BBBBBBBBBBB2", "10.0.0.2")};
    dir->sweepNow();
    EXPECT_FALSE(dir->sweeping());
    EXPECT_EQ(events.count("sweep"), 1);
    EXPECT_EQ(events.count("probe"), 0);
    EXPECT_EQ(events.count("changed"), 3); // sweep start, the printer found, sweep end
    EXPECT_TRUE(dir->net("BBBBBBBBBBB2"));
}

TEST_F(PrinterDirectoryTest, ACancelledPassCountsNoMisses) {
    dir->found(printer("AAAAAAAAAAA1", "10.0.0.1"));
    // A probe that hears nothing until its task is cancelled, like a view closing mid-pass.
    auto blocked = PrinterDirectory::make(
        book,
        [this](const std::string&) -> std::optional<BoardInfo> {
            events.add("probe");
            // Nobody advances this clock, so the wait ends only when the task is stopped.
            ManualClock().waitUntil(Clock::never, Task::currentStop());
            return std::nullopt;
        },
        [](const auto&) {}, [] { return std::string(); }, [] { return std::vector<std::string>(); },
        [](const std::string& s) { return s; });
    blocked->found(printer("AAAAAAAAAAA1", "10.0.0.1"));
    for (int i = 0; i < 3; ++i) {
        // The task holds its own reference to the directory, so the directory lives at least as
        // long as the pass.
        auto pass = Task::spawn([blocked] { blocked->askKnown(); });
        // Makes sure the probe has begun, so that the cancel lands in the middle of a pass. The
        // count runs on over the rounds, hence i + 1.
        ASSERT_TRUE(events.waitFor("probe", i + 1));
        pass.cancel();
        pass.value();
    }
    // Three passes without an answer would have dropped the printer if they had counted as misses.
    EXPECT_TRUE(blocked->net("AAAAAAAAAAA1"));
}

TEST_F(PrinterDirectoryTest, WatchTokensRunTheLoop) {
    auto clock = std::make_shared<ManualClock>();
    ClockOverride use(clock);
    // The same step as in the advance calls below, so one advance lets the loop make one pass.
    dir->tickMs = 2000;
    dir->found(printer("AAAAAAAAAAA1", "10.0.0.1"));
    answer("10.0.0.1", printer("AAAAAAAAAAA1", "10.0.0.1"));

    auto first = dir->watch();
    ASSERT_TRUE(events.waitFor("sweep", 1)); // at once
    auto second = dir->watch();              // starts nothing
    ASSERT_TRUE(clock->awaitWaiters(1));
    first->stop();
    first->stop(); // counts once: the loop goes on
    // Waits for the loop to sleep before moving the clock. Otherwise the time could pass before
    // the loop has set its next deadline, and that tick would be lost.
    auto tick = [&] {
        ASSERT_TRUE(clock->awaitWaiters(1)); // the loop sleeps
        clock->advance(2000);
    };
    // After a sweep, 14 re-probe passes, then the next sweep.
    for (long pass = 1; pass <= 14; ++pass) {
        // One printer is known, so each pass makes one probe and the total equals the pass number.
        tick();
        ASSERT_TRUE(events.waitFor("probe", pass));
    }
    EXPECT_EQ(events.count("sweep"), 1);
    tick();
    ASSERT_TRUE(events.waitFor("sweep", 2));
    // The fifteenth tick swept and did not probe as well. At 2000 ms a tick, sweeps are 30 seconds
    // apart.
    EXPECT_EQ(events.count("probe"), 14);
    tick();
    ASSERT_TRUE(events.waitFor("probe", 15));

    second.reset(); // a token destroyed without stop() counts as stopped: the loop ends
    // The loop ends on a thread of its own, so this polls in real time, for up to about 5 seconds.
    for (int i = 0; i < 500 && clock->waiters() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(clock->waiters(), 0u);
    // Thirty ticks at once: a loop that was still alive would wake here.
    clock->advance(60'000);
    EXPECT_EQ(events.count("sweep"), 2);

    auto again = dir->watch(); // a fresh loop: a sweep at once
    ASSERT_TRUE(events.waitFor("sweep", 3));
    ASSERT_TRUE(clock->awaitWaiters(1));
    // Ends the loop before the clock override and the fixture go away.
    again.reset();
    for (int i = 0; i < 500 && clock->waiters() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(clock->waiters(), 0u);
}

TEST_F(PrinterDirectoryTest, ATokenMayOutliveItsDirectory) {
    auto clock = std::make_shared<ManualClock>();
    ClockOverride use(clock);
    auto token = dir->watch();
    ASSERT_TRUE(events.waitFor("sweep", 1));
    ASSERT_TRUE(clock->awaitWaiters(1));
    // Gives up the fixture's reference while the token is still active, so the stop below must
    // cope without it.
    dir.reset();
    token->stop();
    // The sleeper has to vanish from the clock, which shows that the loop ended with its token.
    for (int i = 0; i < 500 && clock->waiters() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(clock->waiters(), 0u);
}

// ---- names and order ----

TEST_F(PrinterDirectoryTest, EntriesListNetworkAndCablePrinters) {
    // Known only from the book, with no network sighting and no cable.
    book->remember("CCCCCCCCCCC3", "10.0.0.3", "vt-c.local", "Remembered");
    EXPECT_TRUE(dir->entries().empty()); // the book alone lists nothing

    // Given in lower case and not in name order, so the list has to bring the serials to capitals
    // and sort by name.
    cable = {"ddddddddddd4", "ccccccccccc3"};
    dir->found(printer("AAAAAAAAAAA1", "10.0.0.1", "Zeta"));
    const auto list = dir->entries();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "Remembered"); // on the cable, named from the book
    EXPECT_TRUE(list[0].cable);
    EXPECT_FALSE(list[0].net);
    EXPECT_TRUE(list[0].online());
    EXPECT_EQ(list[1].name, "VANTREL DDD4"); // known by nothing else
    EXPECT_EQ(list[2].serial, "AAAAAAAAAAA1");
    EXPECT_FALSE(list[2].cable);

    // The directory asks for the cable serials again on each call of entries, so the new list
    // counts without any notice.
    cable = {"AAAAAAAAAAA1"}; // on both: listed once
    const auto both = dir->entries();
    ASSERT_EQ(both.size(), 1u);
    EXPECT_TRUE(both[0].cable && both[0].net);
}

TEST_F(PrinterDirectoryTest, SameNamesGetTags) {
    dir->found(printer("AAAAAAAAAAA1", "10.0.0.1", "Office", "vantrel-7a1c.local"));
    dir->found(printer("BBBBBBBBBBB2", "10.0.0.2", "Office", "vantrel-99f0.local"));
    // The tag is the last four characters of the host without ".local", in capitals:
    // "vantrel-7a1c" gives 7A1C. The bytes C2 B7 are the middle dot.
    EXPECT_EQ(dir->nameOf("AAAAAAAAAAA1", std::nullopt), "Office \xC2\xB7 7A1C");
    EXPECT_EQ(dir->nameOf("bbbbbbbbbbb2", std::nullopt), "Office \xC2\xB7 99F0");

    dir->found(printer("CCCCCCCCCCC3", "10.0.0.3", "office ", "ab.local")); // the same name
    // The printer with the given serial is left out of its own list of namesakes. Case and the
    // space at the end do not count for the comparison.
    EXPECT_EQ(dir->sameName("Office", "AAAAAAAAAAA1"),
              (std::vector<std::string>{"BBBBBBBBBBB2", "CCCCCCCCCCC3"}));
    // The name is shown as it was reported, with its own space at the end, so two spaces stand
    // before the dot.
    EXPECT_EQ(dir->nameOf("CCCCCCCCCCC3", std::nullopt),
              "office  \xC2\xB7 CCC3"); // host too short: the serial
    // Composed and decomposed forms are one name; a line break is not white space.
    dir->found(printer("DDDDDDDDDDD4", "10.0.0.4", "Caf\xC3\xA9", "d.local"));
    // The tab in front is ignored, and E with a combining accent equals the single character in
    // the stored name. The empty serial leaves nobody out.
    EXPECT_EQ(dir->sameName("\tCAFE\xCC\x81", ""), std::vector<std::string>{"DDDDDDDDDDD4"});
    EXPECT_TRUE(dir->sameName("Caf\xC3\xA9\n", "").empty());
}

TEST_F(PrinterDirectoryTest, ARememberedNameCountsForTheTag) {
    book->remember("EEEEEEEEEEE5", "", "", "Lab");
    dir->found(printer("AAAAAAAAAAA1", "10.0.0.1", "Lab", "lab-printer.local"));
    // The other "Lab" is in the book only and not on the network, yet it is enough to give this
    // printer a tag.
    EXPECT_EQ(dir->nameOf("AAAAAAAAAAA1", std::nullopt), "Lab \xC2\xB7 NTER");
    EXPECT_EQ(dir->tag("EEEEEEEEEEE5", std::nullopt), "EEE5"); // no host: the fallback name's end
    // Nothing is known of this serial, so the name is the fallback, made from the serial in
    // capitals.
    EXPECT_EQ(dir->plainNameOf("ffffffffff66", std::nullopt), "VANTREL FF66");
}

TEST_F(PrinterDirectoryTest, OrderChosenFirstThenByNameThenBySerial) {
    // The default locale belongs to the whole process and the sort order depends on it, so it is
    // fixed here and put back at the end.
    icu::Locale previous = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    dir->found(printer("AAAAAAAAAAA1", "10.0.0.1", "zulu"));
    dir->found(printer("BBBBBBBBBBB2", "10.0.0.2", "Bravo"));
    dir->found(printer("CCCCCCCCCCC3", "10.0.0.3", "alpha"));
    dir->found(printer("DDDDDDDDDDD4", "10.0.0.4", "\xC3\x84rger")); // Ä sorts with A in English
    // In lower case on purpose: the chosen serial has to match whatever its case.
    chosen = "aaaaaaaaaaa1";
    std::vector<std::string> order;
    for (const auto& e : dir->entries())
        order.push_back(e.name);
    // "zulu" would come last by name and is first only because it is chosen.
    EXPECT_EQ(order, (std::vector<std::string>{"zulu", "alpha", "\xC3\x84rger", "Bravo"}));

    // Names that compare equal, tags included: by serial.
    dir->found(printer("FFFFFFFFFFF6", "10.0.0.6", "Same", "x-1234.local"));
    // Found after FFFFFFFFFFF6, so the order checked below cannot be the order of arrival. Both
    // hosts end in 1234, so the tags do not tell the two apart.
    dir->found(printer("EEEEEEEEEEE5", "10.0.0.5", "SAME", "y-1234.local"));
    chosen.clear();
    const auto list = dir->entries();
    ASSERT_EQ(list.size(), 6u);
    // "SAME · 1234" and "Same · 1234" compare equal without case.
    EXPECT_EQ(list[3].serial, "EEEEEEEEEEE5");
    EXPECT_EQ(list[4].serial, "FFFFFFFFFFF6");
    // With nothing chosen, this printer falls back to its place by name.
    EXPECT_EQ(list[5].name, "zulu");
    icu::Locale::setDefault(previous, status);
}

} // namespace
} // namespace vantrel
