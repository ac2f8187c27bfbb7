// The invitation tracker with a fake printer question and notice: when a check starts, which joins
// raise a notice and in what order, and that none is raised twice.
#include "Driver/RemoteInvites.h"
#include "Text/L10n.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// Drives the invitation tracker through its three hooks: the question to the printer, the notice
// and the clock. A test registers invitation codes with `made`, then either feeds board records to
// `onBoard`, which may ask the printer, or hands an answer straight to `joined`. The fake question
// keeps the callback instead of calling it, so a check stays open until the test answers. Serials
// go in in either case and come out in upper case.
struct Notice {
    std::string serial, device, forHow;
    bool operator==(const Notice&) const = default;
};

struct Tracker : ::testing::Test {
    std::int64_t now = 1'000'000;
    std::vector<std::string> asked;
    std::function<void(std::optional<RmInfo>)> pending;
    std::vector<Notice> notices;
    // Declared last because the hooks reach the members above through `this`: those are built
    // before the tracker and destroyed after it.
    RemoteInvites invites{RemoteInvites::Hooks{
        [this](const std::string& serial, std::function<void(std::optional<RmInfo>)> done) {
            asked.push_back(serial);
            // Only the latest callback is kept; the test calls it when the answer should arrive.
            pending = std::move(done);
        },
        [this](const std::string& s, const std::string& d, const std::string& f) {
            notices.push_back({s, d, f});
        },
        [this] { return now; }}};

    void SetUp() override { L10n::shared().setLanguage("en", {}); }

    static BoardInfo record(std::int64_t events, std::string serial = "aabbccddeeff") {
        BoardInfo b;
        b.serial = std::move(serial);
        b.remoteOn = true;
        b.remoteEvents = events;
        return b;
    }
    // A 16-byte code: `first`, three zeros, then `rest` (beyond what the printer reports).
    static Bytes code(std::uint8_t first, std::uint8_t rest = 0) {
        // `rest` makes two codes differ while their first four bytes, all that a join carries,
        // stay the same.
        Bytes c(16, rest);
        c[0] = first;
        c[1] = c[2] = c[3] = 0;
        return c;
    }
    static RmJoin join(std::int64_t seq, std::uint8_t first, std::uint8_t fp, std::int64_t until = 0) {
        RmJoin j;
        j.seq = seq;
        j.code4 = {first, 0, 0, 0};
        j.fp = {fp};
        j.until = until;
        return j;
    }
    // The printer's clock stands at 5000 s, so an `until` of 6200 means 1200 s left. Only
    // fingerprint 1 has a device; any other tests a join whose device is not listed.
    static RmInfo info(std::vector<RmJoin> joins) {
        RmInfo i;
        i.now = 5000;
        i.lastJoins = std::move(joins);
        RmDevice d;
        d.fp = {1};
        d.name = "Ana";
        i.devices = {d};
        return i;
    }
};

TEST_F(Tracker, AGrowingCounterStartsOneCheckWhenAnInvitationWasMadeHere) {
    invites.onBoard(record(3));
    EXPECT_TRUE(asked.empty()) << "the first record only sets the counter";
    // The 4 is remembered although nothing is asked, which is why the same 4 further down counts
    // as unchanged.
    invites.onBoard(record(4));
    EXPECT_TRUE(asked.empty()) << "no invitation made here: remembered only";

    invites.made(code(7));
    // None of these may start a check: one does not report the feature, one came through the
    // relay, one has a serial of 11 characters. The first two must not move the counter to 9
    // either, or the 5 below would look like a fall.
    for (auto ignored : {[] {
                             auto b = record(9);
                             b.remoteOn.reset();
                             return b;
                         }(),
                         [] {
                             auto b = record(9);
                             b.viaRemote = true;
                             return b;
                         }(),
                         record(9, "AABBCCDDEEF")})
        invites.onBoard(ignored);
    EXPECT_TRUE(asked.empty());

    invites.onBoard(record(4));
    EXPECT_TRUE(asked.empty()) << "unchanged";
    invites.onBoard(record(5));
    ASSERT_EQ(asked, std::vector<std::string>{"AABBCCDDEEFF"});
    invites.onBoard(record(6));
    EXPECT_EQ(asked.size(), 1u) << "one check at a time";
    pending(info({join(1, 7, 1, 5000 + 1200)}));
    EXPECT_FALSE(invites.checking());
    EXPECT_EQ(notices, (std::vector<Notice>{{"AABBCCDDEEFF", "Ana", "15 minutes"}}));
    // The fall to 2 asks nothing. The rise to 3 would, but the only invitation was used up by the
    // join above.
    invites.onBoard(record(2));
    invites.onBoard(record(3));
    EXPECT_EQ(asked.size(), 1u) << "a falling counter, then no invitation left";
}

TEST_F(Tracker, JoinsAreMatchedInOrderAndReportedOnce) {
    invites.made(code(1, 1)); // older, same first 4 bytes as the next
    invites.made(code(1, 2));
    invites.made(code(2));
    // Listed as 5, 3, 4 but handled by rising seq. Seq 4 carries a code that was not made here and
    // raises no notice.
    const auto i = info({join(5, 2, 1, 0), join(3, 1, 9, 5000 + 1201), join(4, 3, 1)});
    invites.joined("aabbccddeeff", i);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], (Notice{"AABBCCDDEEFF", "", "1 hour"}))
        << "seq 3 first; a device missing from the list";
    EXPECT_EQ(notices[1], (Notice{"AABBCCDDEEFF", "Ana", "Forever"}));
    EXPECT_EQ(invites.remembered(), 1u) << "each invitation matches one join";

    invites.joined("AABBCCDDEEFF", i);
    EXPECT_EQ(notices.size(), 2u) << "the same answer again";
    // An invitation with this code is still remembered, so only the seq already seen holds the
    // notice back.
    invites.joined("AABBCCDDEEFF", info({join(5, 1, 1)}));
    EXPECT_EQ(notices.size(), 2u) << "a seq already seen";
    invites.joined("AABBCCDDEEFF", info({}));
    invites.joined("AABBCCDDEEFF", info({join(6, 1, 1, 5000 + 4201)}));
    EXPECT_EQ(notices.back(), (Notice{"AABBCCDDEEFF", "Ana", "1 month"}))
        << "an empty list kept the seq seen";
}

TEST_F(Tracker, DurationsAndTheTenMinuteMemory) {
    struct Case {
        std::int64_t until;
        const char* text;
    };
    std::int64_t seq = 0;
    // The text follows the time left on the printer's clock: up to 1200 s is 15 minutes, up to
    // 4200 s is 1 hour, and beyond that 1 month. An end already past (4000) takes the shortest
    // text.
    for (const auto& c :
         {Case{0, "Forever"}, Case{5000 + 1200, "15 minutes"}, Case{5000 + 1201, "1 hour"},
          Case{5000 + 4200, "1 hour"}, Case{5000 + 4201, "1 month"}, Case{4000, "15 minutes"}}) {
        // Each join uses up its invitation and its seq, so every case needs a new one of both.
        invites.made(code(42));
        invites.joined("AABBCCDDEEFF", info({join(++seq, 42, 1, c.until)}));
        EXPECT_EQ(notices.back().forHow, c.text) << c.until;
    }

    // Time passing does not drop an invitation by itself; old ones are cleared when the next is
    // made. This one is 601 s old and still gives the seventh notice.
    invites.made(code(50));
    now += 601'000;
    invites.joined("AABBCCDDEEFF", info({join(++seq, 50, 1)}));
    EXPECT_EQ(notices.size(), 7u) << "without a newer invitation an old one still matches";
    invites.made(code(51));
    now += 601'000;
    invites.made(code(52));
    EXPECT_EQ(invites.remembered(), 1u) << "one made 601 s before the next is dropped";
}

} // namespace
} // namespace vantrel
