// The rules of the printing-from-outside screens as tables: which record gets the card, the state
// line, adding this computer, the details rows, a device's second line, the footer, the result texts,
// the share sheet's offer time and countdown, the join verdicts and the choice among a picture's codes.
#include "Remote/OfficeRules.h"
#include "Remote/RemoteBook.h"
#include "Support/TempDir.h"
#include "Text/Bidi.h"
#include "Text/L10n.h"
#include "Text/RemoteText.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using namespace vantrel::test;
using RemoteOffice::Piece;
using RemoteOffice::Row;
using RemoteOffice::StateLine;

// Calls the functions behind the printing-from-outside screens with records built by hand and
// compares what they return, so no widget is drawn and no printer is asked. Moments come in as
// arguments or stand in the record's own clock, which lets a test step over a limit by one second
// or one millisecond. The fixture sets English before each test because many expectations are
// literal texts; others look up the same L10n key. The self-adding test also goes through
// RemoteBook, whose file is shared by the whole process and is set and given back there.
struct English : ::testing::Test {
    void SetUp() override { L10n::shared().setLanguage("en", {}); }
};

// The flag has three states: on, off, and nullopt for a printer that does not report the feature.
// The route flags (access point, cable, relay) keep their defaults, and the tests set them one at
// a time.
BoardInfo board(std::string serial, std::optional<bool> on) {
    BoardInfo b;
    b.serial = std::move(serial);
    b.remoteOn = on;
    b.ip = "127.0.0.1";
    return b;
}

using OfficeRules = English;

// The lookup yields a record or nothing. Serials match whatever their case, and an empty choice
// matches no printer.
TEST_F(OfficeRules, TheCardStandsForTheChosenPrinterReachedHere) {
    UsbState noCable;
    EXPECT_TRUE(RemoteOffice::printer("aabbccddeeff", board("AABBCCDDEEFF", true), noCable));
    EXPECT_FALSE(RemoteOffice::printer("AABBCCDDEEFF", board("AABBCCDDEEFF", std::nullopt), noCable))
        << "a printer that does not report printing from outside";
    EXPECT_FALSE(RemoteOffice::printer("AABBCCDDEEFF", board("112233445566", true), noCable));
    EXPECT_FALSE(RemoteOffice::printer("", board("AABBCCDDEEFF", true), noCable));

    // One record can carry several routes: the access point alone is not enough, but the same
    // record gets the card once the cable is there too.
    auto ap = board("AABBCCDDEEFF", true);
    ap.viaDirectAp = true;
    EXPECT_FALSE(RemoteOffice::printer("AABBCCDDEEFF", ap, noCable)) << "only through its own access point";
    ap.viaUsb = true;
    EXPECT_TRUE(RemoteOffice::printer("AABBCCDDEEFF", ap, noCable));

    // A record that came through the relay does not count as reached here, so the answer depends
    // on the cable's record. That one says off, not unknown, and still gets the card.
    auto relay = board("AABBCCDDEEFF", true);
    relay.viaRemote = true;
    EXPECT_FALSE(RemoteOffice::printer("AABBCCDDEEFF", relay, noCable));
    UsbState cable;
    cable.connected = true;
    cable.board = board("aabbccddeeff", false);
    cable.board->viaUsb = true;
    const auto got = RemoteOffice::printer("AABBCCDDEEFF", relay, cable);
    ASSERT_TRUE(got) << "the cable's record of the same printer wins over the relay's";
    EXPECT_TRUE(got->viaUsb);
    // The cable's record is left in place on purpose: without `connected` it must not be used.
    cable.connected = false;
    EXPECT_FALSE(RemoteOffice::printer("AABBCCDDEEFF", relay, cable));
}

// The link counts as up while `upSince` is not 0, so the default of 1000 gives a connected printer
// and a test passes 0 for one that is down.
RmInfo withHealth(std::optional<int> rtt, std::optional<int> avg, std::int64_t upSince = 1000) {
    RmInfo info;
    info.now = 2000;
    RmHealth h;
    h.rttMs = rtt;
    h.avgMs = avg;
    h.upSince = upSince;
    info.health = h;
    return info;
}

TEST_F(OfficeRules, TheStateLineFollowsTheLinkAndTheHealth) {
    // 0 and 1 share the connecting line with codes outside the known range, so an unexpected
    // number still gives a usable text.
    for (std::int64_t code : {0, 1, 6, 99, -1})
        EXPECT_EQ(RemoteOffice::stateLine(nullptr, code),
                  (StateLine{Palette::busy, "On · connecting to KEL Cloud…"}))
            << code;
    EXPECT_EQ(RemoteOffice::stateLine(nullptr, 2).color, Palette::busy);
    EXPECT_EQ(RemoteOffice::stateLine(nullptr, 4).text, L10n::t("remote.state.paused"));
    EXPECT_EQ(RemoteOffice::stateLine(nullptr, 5), (StateLine{Palette::bad, L10n::t("remote.state.nonet")}));

    const StateLine up{Palette::good, "On · connected to KEL Cloud"};
    EXPECT_EQ(RemoteOffice::stateLine(nullptr, 3), up);
    RmInfo bare;
    EXPECT_EQ(RemoteOffice::stateLine(&bare, 3), up) << "no health record";
    // The link is up but neither time is known, so there is nothing to grade and the line falls
    // back to the plain one.
    const auto none = withHealth(std::nullopt, std::nullopt);
    EXPECT_EQ(RemoteOffice::stateLine(&none, 3), up) << "no times";

    const auto fast = withHealth(120, std::nullopt);
    EXPECT_EQ(RemoteOffice::stateLine(&fast, 3),
              (StateLine{Palette::good, "On · KEL Cloud · Good · 120 ms"}));
    // Without a latest round trip the average takes its place, both for the grade and as the
    // number shown.
    const auto avgOnly = withHealth(std::nullopt, 480);
    EXPECT_EQ(RemoteOffice::stateLine(&avgOnly, 3).text, "On · KEL Cloud · Good · 480 ms");
    // The grade follows the average while the number is the latest round trip: 100 ms is shown,
    // yet 900 ms on average makes it Slow.
    const auto slow = withHealth(100, 900);
    EXPECT_EQ(RemoteOffice::stateLine(&slow, 3),
              (StateLine{Palette::busy, "On · KEL Cloud · Slow · 100 ms"}));
    // A link that is down outranks the times: 100 ms alone would be Good, but `upSince` 0 gives
    // Not connected, with the number still shown.
    const auto down = withHealth(100, std::nullopt, 0);
    EXPECT_EQ(RemoteOffice::stateLine(&down, 3),
              (StateLine{Palette::bad, "On · KEL Cloud · Not connected · 100 ms"}));
}

// Membership is read from the book on each call, so every change to `p` has to be put back before
// the next expectation.
TEST_F(OfficeRules, ThisComputerMayAddItselfUnlessItIsStillAMember) {
    TempDir dir;
    RemoteBook::setFile(dir / "remote.json");
    const std::int64_t now = 1'800'000'000'000;
    EXPECT_TRUE(RemoteOffice::selfAddable("AABBCCDDEEFF", now)) << "not joined";

    RemotePrinter p;
    p.id = std::string(16, 'a');
    p.key = RemoteWire::b64Url(Bytes(32, 7));
    p.serial = "AABBCCDDEEFF";
    p.until = 0;
    p.lastVerdict = "Joined";
    RemoteBook::put(p);
    EXPECT_FALSE(RemoteOffice::selfAddable("aabbccddeeff", now))
        << "a member without end, looked up in upper case";
    // These verdicts end the membership even though `until` is still 0, that is, without end.
    for (const char* verdict : {"Unknown", "Blocked"}) {
        p.lastVerdict = verdict;
        RemoteBook::put(p);
        EXPECT_TRUE(RemoteOffice::selfAddable("AABBCCDDEEFF", now)) << verdict;
    }
    // The time left is taken on the printer's clock and the time gone by on this computer's: 5060
    // - 5000 leaves 60 s at the last answer, and 61 s have passed since. Comparing `until` with
    // `now` directly would mix two clocks that need not agree.
    p.lastVerdict = "Ok";
    p.printerNow = 5000;
    p.until = 5060;
    p.lastAnswer = now - 61'000;
    RemoteBook::put(p);
    EXPECT_TRUE(RemoteOffice::selfAddable("AABBCCDDEEFF", now)) << "run out";
    // 59 s of the 60 have passed, so the membership still has a second to run.
    p.lastAnswer = now - 59'000;
    RemoteBook::put(p);
    EXPECT_FALSE(RemoteOffice::selfAddable("AABBCCDDEEFF", now));
    // The book is shared and its path lies in `dir`, which ends with this test, so the path is
    // taken back for the tests that follow.
    RemoteBook::setFile(std::nullopt);
}

// The first four rows keep their places: server, round trip, connected since, drops. What stands
// at index 4 depends on the input, so the later blocks each provide only one of the optional rows.
TEST_F(OfficeRules, DetailsRows) {
    RmInfo info;
    info.now = 1'800'000'000;
    RmHealth h;
    h.colo = "SIN";
    h.upSince = info.now - 125;
    const std::int64_t nowMs = info.now * 1000;

    struct Latency {
        std::optional<int> rtt, avg, max;
        std::string value;
        Palette::Argb color;
    };
    // The average decides the colour, and the latest round trip only when there is no average.
    // 3000 ms with an average of 499 is still good; 500 and 2000 are busy, 2001 is bad. A worst
    // time alone (7) is not enough for a value, so the first case shows a dash in gray.
    const Latency latencies[] = {
        {std::nullopt, std::nullopt, 7, "–", Palette::gray},
        {120, std::nullopt, std::nullopt, "120 ms (last hour: average – ms, worst – ms)", Palette::good},
        {3000, 499, 900, "3000 ms (last hour: average 499 ms, worst 900 ms)", Palette::good},
        {10, 500, 900, "10 ms (last hour: average 500 ms, worst 900 ms)", Palette::busy},
        {10, 2000, 900, "10 ms (last hour: average 2000 ms, worst 900 ms)", Palette::busy},
        {10, 2001, 900, "10 ms (last hour: average 2001 ms, worst 900 ms)", Palette::bad},
    };
    for (const auto& l : latencies) {
        h.rttMs = l.rtt;
        h.avgMs = l.avg;
        h.maxMs = l.max;
        const auto rows = RemoteOffice::detailsRows(0, info, h, nowMs);
        EXPECT_EQ(rows[1], (Row{"Round trip", l.value, l.color})) << l.value;
    }

    const auto rows = RemoteOffice::detailsRows(0, info, h, nowMs);
    ASSERT_EQ(rows.size(), 5u) << "no Wi-Fi row for 0, no live row without `seen`";
    EXPECT_EQ(rows[0],
              (Row{"Server", Bidi::isolate("KEL Cloud") + " · " + Bidi::isolate("Singapore") + " (automatic)",
                   OfficeColor::ink}));
    // 125 s are 2 min 5 s, and the minutes are rounded down.
    EXPECT_EQ(rows[2].value, RemoteText::clock(h.upSince * 1000) + "  (2 min)") << "today: the time only";
    EXPECT_EQ(rows[3], (Row{"Drops in the last 24 hours", "0", OfficeColor::ink}));
    EXPECT_EQ(rows[4].label, "Security");

    h.colo = "";
    h.upSince = 0;
    h.drops = 2;
    h.lastDrop = info.now - 3600;
    h.lastWhy = RmDropReason::wifi;
    auto more = RemoteOffice::detailsRows(-60, info, h, nowMs);
    EXPECT_EQ(more[0].value, "KEL Cloud");
    EXPECT_EQ(more[2], (Row{"Connected since", "Not connected", Palette::bad}));
    EXPECT_EQ(more[3].color, Palette::amberText);
    EXPECT_EQ(more[3].value,
              L10n::t("remote.h.drops.last", "2", RemoteText::when(h.lastDrop), RemoteText::why(1)));

    h.upSince = info.now + 50; // the printer's clock behind the link's start
    // The link seems to have started 50 s in the future. The minutes shown do not go below 1, so
    // no negative time appears. Only the part from the bracket on is compared, which leaves the
    // clock text out.
    EXPECT_EQ(RemoteOffice::detailsRows(0, info, h, nowMs)[2].value.substr(
                  RemoteOffice::detailsRows(0, info, h, nowMs)[2].value.find("  (")),
              "  (1 min)");

    struct Wifi {
        int rssi;
        const char* word;
        Palette::Argb color;
    };
    // Each pair of neighbours sits on a limit: Good ends at -55, Fair at -66, Weak at -77. Good
    // and Fair differ in the word only and share a colour.
    for (const auto& w : {Wifi{-55, "Good", Palette::good}, Wifi{-56, "Fair", Palette::good},
                          Wifi{-66, "Fair", Palette::good}, Wifi{-67, "Weak", Palette::amberText},
                          Wifi{-77, "Weak", Palette::amberText}, Wifi{-78, "Very weak", Palette::bad}}) {
        const auto r = RemoteOffice::detailsRows(w.rssi, info, h, nowMs)[4];
        EXPECT_EQ(r, (Row{"Printer's Wi-Fi",
                          std::string(w.word) + " · " + Bidi::leftToRight(std::to_string(w.rssi) + " dBm"),
                          w.color}))
            << w.rssi;
    }

    RmDevice a, b, c;
    a.fp = {1};
    b.fp = {2};
    c.fp = {3};
    info.devices = {a, b, c};
    // An empty list is not the same as none: the printer reports who is connected and it is
    // nobody, so the row appears.
    info.seen = std::vector<RmSeen>{};
    EXPECT_EQ(RemoteOffice::detailsRows(0, info, h, nowMs)[4],
              (Row{"Connected now", "none", OfficeColor::ink}));
    // The number is an age, and up to 150 counts as connected. 10 and 150 do, 151 does not, hence
    // 2 of 3.
    info.seen = std::vector<RmSeen>{{a.fp, 10}, {b.fp, 150}, {c.fp, 151}};
    EXPECT_EQ(RemoteOffice::detailsRows(0, info, h, nowMs)[4],
              (Row{"Connected now", "2 of 3 devices", Palette::good}));
    // The entry for `b` is still recent enough, but `b` has left the device list and is no longer
    // counted.
    info.devices = {a};
    EXPECT_EQ(RemoteOffice::detailsRows(0, info, h, nowMs)[4],
              (Row{"Connected now", "1 of 1 device", Palette::good}));
}

// A name given to the device wins over its kind, and a kind without a word of its own (7) becomes
// "Device".
TEST_F(OfficeRules, ADevicesSecondLine) {
    RmInfo info;
    info.now = 1'800'000'000;
    RmDevice d;
    d.fp = {9};
    d.kind = 4;
    d.until = 0;
    d.added = info.now - 100;
    const std::string dot = "  ·  ";
    EXPECT_EQ(RemoteOffice::displayName(d), "Mac");
    d.kind = 7;
    EXPECT_EQ(RemoteOffice::displayName(d), "Device");
    d.name = "Ana's phone";
    EXPECT_EQ(RemoteOffice::displayName(d), "Ana's phone");

    d.kind = 1;
    EXPECT_EQ(RemoteOffice::meta(info, d, 0),
              (std::vector<Piece>{
                  {"iPhone" + dot}, {"Forever", OfficeColor::leftNormal, true}, {dot + "not printed yet"}}));

    // The end itself already counts as run out: `until` equal to the printer's time leaves
    // nothing.
    d.until = info.now;
    EXPECT_TRUE(RemoteOffice::ranOut(info, d, 0));
    EXPECT_EQ(RemoteOffice::meta(info, d, 0)[1].color, Palette::bad);
    // The last argument is the milliseconds since the record was read. With 10 s left, 9999 ms is
    // still inside and 10000 ms is not.
    d.until = info.now + 10;
    EXPECT_FALSE(RemoteOffice::ranOut(info, d, 9999));
    EXPECT_TRUE(RemoteOffice::ranOut(info, d, 10000)) << "counted down between reads";
    info.now = 0;
    EXPECT_FALSE(RemoteOffice::ranOut(info, d, 10'000'000)) << "the printer does not know the time";
    info.now = 1'800'000'000;

    // Pages are added up for this fingerprint only: 3 + 4 = 7, and the 50 pages of the other
    // device stay out.
    info.log = {{d.fp, 1, 3}, {{8}, 1, 50}, {d.fp, 2, 4}};
    d.last = info.now - 60;
    auto pieces = RemoteOffice::meta(info, d, 0);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[2].text, dot + L10n::t("remote.last", RemoteText::when(d.last)));
    EXPECT_EQ(pieces[3].text, dot + "7 pages recently");

    info.log.clear();
    d.last = 0;
    // The limit is 7,776,000 s, or 90 days, and it must be exceeded: one second more is idle,
    // exactly 90 days is not. With no print yet, the join date is what counts.
    d.added = info.now - 7'776'001;
    EXPECT_TRUE(RemoteOffice::idle(info, d));
    pieces = RemoteOffice::meta(info, d, 0);
    EXPECT_EQ(pieces.back(), (Piece{"not used for a long time", Palette::amberText}));
    d.added = info.now - 7'776'000;
    EXPECT_FALSE(RemoteOffice::idle(info, d));
    d.last = info.now - 7'776'001;
    d.added = info.now;
    EXPECT_TRUE(RemoteOffice::idle(info, d)) << "the last print counts before the join";
}

TEST_F(OfficeRules, TheFooter) {
    // Groups of four with a dash between them: ten characters leave a short last group, and eight
    // end without a trailing dash.
    EXPECT_EQ(RemoteOffice::supportCode("ABCDEFGHIJ"), "ABCD-EFGH-IJ");
    EXPECT_EQ(RemoteOffice::supportCode("ABCDEFGH"), "ABCD-EFGH");
    EXPECT_EQ(RemoteOffice::supportCode(""), "");
    RmInfo info;
    info.id = "ABCDEFGH";
    EXPECT_EQ(RemoteOffice::footerLine(info), "Support code: ABCD-EFGH");
    EXPECT_FALSE(RemoteOffice::offersUnblockOld(info));
    info.blocked = 2;
    EXPECT_EQ(RemoteOffice::footerLine(info), "Support code: ABCD-EFGH  ·  2 blocked");
    EXPECT_FALSE(RemoteOffice::offersUnblockOld(info));
    // Now the printer sends its list of blocked devices and the list is empty, so both blocked
    // ones are missing from it. Only then does the footer speak of devices blocked earlier and
    // offer to unblock them; a count without a list is not enough.
    info.blockedDevices = std::vector<RmFingerprint>{};
    EXPECT_EQ(RemoteOffice::footerLine(info), "Support code: ABCD-EFGH  ·  2 devices blocked earlier");
    EXPECT_TRUE(RemoteOffice::offersUnblockOld(info));
    info.blocked = 0;
    EXPECT_FALSE(RemoteOffice::offersUnblockOld(info));
}

TEST_F(OfficeRules, ResultTexts) {
    // 1 shares the general refusal with every number here that has no text of its own.
    for (int code : {1, 7, -1, 0, 255})
        EXPECT_EQ(rmText(code), "The printer did not accept the request") << code;
    EXPECT_EQ(rmText(2), L10n::t("remote.err.face"));
    EXPECT_EQ(rmText(3), "That device is no longer on the list");
    EXPECT_EQ(rmText(4), L10n::t("remote.err.notime"));
    EXPECT_EQ(rmText(5), "Printing from outside is off");
    EXPECT_EQ(rmText(6), L10n::t("remote.full"));
}

TEST_F(OfficeRules, HowLongACodeIsOfferedAndTheCountdown) {
    struct Case {
        std::int64_t life, offered;
    };
    // Two seconds come off the life, but that does not push the offer below 15 s: 17 gives 15, and
    // 15 stays 15. A life already shorter is offered whole (14), and a negative one gives 0.
    for (const auto& c :
         {Case{180, 178}, Case{18, 16}, Case{17, 15}, Case{15, 15}, Case{14, 14}, Case{0, 0}, Case{-5, 0}})
        EXPECT_EQ(RemoteOffice::offerSeconds(c.life), c.offered) << c.life;
    // Milliseconds are cut to whole seconds, not rounded: 61,999 ms is 61 s and shows 1:01. Below
    // zero the display stays at 0:00.
    EXPECT_EQ(RemoteOffice::countdown(178'000), "2:58");
    EXPECT_EQ(RemoteOffice::countdown(61'999), "1:01");
    EXPECT_EQ(RemoteOffice::countdown(999), "0:00");
    EXPECT_EQ(RemoteOffice::countdown(-3000), "0:00");
}

TEST_F(OfficeRules, JoinVerdictsAndThePictureChoice) {
    EXPECT_EQ(RemoteOffice::refusedText(RemoteVerdict::badInvite), L10n::t("remote.join.badinvite"));
    EXPECT_EQ(RemoteOffice::refusedText(RemoteVerdict::full), L10n::t("remote.join.full"));
    EXPECT_EQ(RemoteOffice::refusedText(RemoteVerdict::blocked), L10n::t("remote.join.blocked"));
    EXPECT_EQ(RemoteOffice::refusedText(RemoteVerdict::off), L10n::t("remote.join.off"));
    EXPECT_EQ(RemoteOffice::refusedText(RemoteVerdict::noTime), L10n::t("remote.join.notime"));
    // Verdicts without a text of their own get the general refusal, even `ok` and `joined`, which
    // are no refusals.
    for (auto v : {RemoteVerdict::expired, RemoteVerdict::unknown, RemoteVerdict::ok, RemoteVerdict::joined})
        EXPECT_EQ(RemoteOffice::refusedText(v), L10n::t("remote.join.refused"));

    RemoteWire::Invite invite{std::string(16, 'a'), Bytes(32, 1), Bytes(16, 2)};
    const std::string link = invite.webLink();
    const std::string broken = link.substr(0, link.size() - 10);
    // The choices below mean something only if one link counts as whole and the shortened one as
    // broken, so both are checked first.
    ASSERT_EQ(RemoteWire::classify(link), RemoteWire::Scan::invite);
    ASSERT_EQ(RemoteWire::classify(broken), RemoteWire::Scan::brokenInvite);
    // A whole invitation wins wherever it stands, then a broken one, then simply the first text.
    // Returning the broken link or the foreign text lets the caller say what is wrong with it; no
    // codes at all give nothing.
    EXPECT_EQ(RemoteOffice::pickInvite({broken, "hello", link}), link);
    EXPECT_EQ(RemoteOffice::pickInvite({"hello", link}), link);
    EXPECT_EQ(RemoteOffice::pickInvite({"hello", broken}), broken);
    EXPECT_EQ(RemoteOffice::pickInvite({"hello", "world"}), "hello");
    EXPECT_EQ(RemoteOffice::pickInvite({}), std::nullopt);
}

} // namespace
} // namespace vantrel
