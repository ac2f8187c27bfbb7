/*
 * Pins down the update rules that can be checked as plain values: which offer a release makes,
 * which kind of line is shown, how a printer's refusal codes become text keys, when an update is
 * forced, and how the remembered lists are kept as text. The helpers at the top build small input
 * structs, and answers are compared directly. Rules with many inputs run as tables or from one
 * base case with facts changed, so the rows show which fact wins over which. CancelGate, at the
 * end, differs in that its answer depends on the calls made before.
 */
#include "Base/Error.h"
#include "Updates/CancelGate.h"
#include "Updates/FwCodes.h"
#include "Updates/FwForce.h"
#include "Updates/FwOffer.h"
#include "Updates/FwUi.h"

#include <gtest/gtest.h>
#include <string>

namespace vantrel {
namespace {

// The defaults (protocol 5, ota 0, not through the relay) describe a printer that can take a
// release over the network, so a row spells out just where it departs from that. An ota of nullopt
// means the state is unknown and is not the same as 0.
BoardInfo board(const std::string& fw, std::int64_t proto = 5, std::optional<std::int64_t> ota = 0,
                bool viaRemote = false) {
    BoardInfo b;
    b.serial = "A1B2C3D4E5F6";
    b.firmware = fw;
    b.proto = proto;
    b.ota = ota;
    b.viaRemote = viaRemote;
    return b;
}

// The product is derived from the channel so that the two agree. The channel must also fit the
// board's version: a wifi4M release is matched with 2.x firmware and a wifi8M one with 3.x, and a
// mismatch gives unknown. Hash and size merely fill the fields.
FwManifest release(const std::string& version, FwChannel channel = FwChannel::wifi4M) {
    FwManifest m;
    m.product = std::string(FwChannels::product(channel));
    m.version = version;
    m.file = "fw.bin";
    m.sha256 = std::string(64, 'a');
    m.size = 10;
    m.channel = channel;
    return m;
}

TEST(FwOffer, DecideTable) {
    using K = FwOfferKind;
    using OB = std::optional<BoardInfo>;
    using OM = std::optional<FwManifest>;
    using OS = std::optional<std::string>;
    // A network record that did not come through the relay decides even when the cable's looks
    // better: with empty network firmware the answer is unknown although the cable reads 2.4.1. A
    // relay record is passed over, which leaves the cable or nothing. The release must be at least
    // 2.0.0 and above the board's version, so 2.5.0 over 2.4.1 is offered and 2.4.0 is not.
    const struct {
        const char* what;
        OM rel;
        OB net, cable;
        // The version the printer went back from. It turns a network offer into cableOnly when it
        // equals the release: 2.5.0 against 2.5.0 does, 2.4.5 does not. Protocol 0 is decided
        // earlier and stays cableOnce.
        OS rolledBack;
        // True when the channel is known to hold no release, which makes a board with a readable
        // version up to date. False together with no release leaves the answer unknown.
        bool empty;
        K want;
    } rows[] = {
        {"no record", release("2.5.0"), {}, {}, {}, false, K::unknown},
        {"relay record only", release("2.5.0"), board("2.4.1", 5, 0, true), {}, {}, false, K::unknown},
        {"relay record, the cable decides",
         release("2.5.0"),
         board("2.4.1", 5, 0, true),
         board("2.4.1", 0),
         {},
         false,
         K::cableOnce},
        {"empty network firmware, good cable",
         release("2.5.0"),
         board(""),
         board("2.4.1"),
         {},
         false,
         K::unknown},
        {"no release, channel empty", {}, board("2.4.1"), {}, {}, true, K::upToDate},
        {"no release, channel not known", {}, board("2.4.1"), {}, {}, false, K::unknown},
        {"no release, empty, firmware not a version", {}, board("x"), {}, {}, true, K::unknown},
        {"other channel", release("2.5.0"), board("3.0.1"), {}, {}, false, K::unknown},
        {"below the minimum", release("1.9.9"), board("1.0.0"), {}, {}, false, K::unknown},
        {"the minimum itself", release("2.0.0"), board("1.9.9"), {}, {}, false, K::network},
        {"equal", release("2.4.1"), board("2.4.1"), {}, {}, false, K::upToDate},
        {"lower", release("2.4.0"), board("2.4.1"), {}, {}, false, K::upToDate},
        {"protocol 0", release("2.5.0"), board("2.4.1", 0, -1), {}, OS("2.5.0"), false, K::cableOnce},
        {"cable only", release("2.5.0"), board("2.4.1", 5, -1), {}, {}, false, K::cableOnly},
        {"went back from this release",
         release("2.5.0"),
         board("2.4.1", 5, std::nullopt),
         {},
         OS("2.5.0"),
         false,
         K::cableOnly},
        {"went back from an older release",
         release("2.5.0"),
         board("2.4.1"),
         {},
         OS("2.4.5"),
         false,
         K::network},
        {"8M printer", release("3.2.0", FwChannel::wifi8M), board("v3.1.0"), {}, {}, false, K::network},
        {"network record wins over cable",
         release("2.5.0"),
         board("2.5.0"),
         board("2.4.1"),
         {},
         false,
         K::upToDate},
    };
    for (const auto& r : rows)
        EXPECT_EQ(FwOffer::decide(r.rel, r.net, r.cable, r.rolledBack, r.empty), r.want) << r.what;
    // An offer that needs the cable still counts as an offer.
    EXPECT_TRUE(FwOffer::offered(K::cableOnly));
    EXPECT_FALSE(FwOffer::offered(K::upToDate));
}

TEST(FwOffer, LineKindsSignatureAndClearing) {
    using L = FwLineKind;
    FwOffer::LineFacts f;
    EXPECT_EQ(FwOffer::kind(f), L::plain);
    f.done = f.offered = true;
    EXPECT_EQ(FwOffer::kind(f), L::plain) << "done gives way to an offer, which needs a known release";
    f.manifestKnown = true;
    EXPECT_EQ(FwOffer::kind(f), L::offered);
    f = {};
    // A found drive alone leaves the line plain, and it does not displace upToDate.
    f.driveFound = true;
    EXPECT_EQ(FwOffer::kind(f), L::plain);
    f.upToDate = true;
    EXPECT_EQ(FwOffer::kind(f), L::upToDate);
    f = {};
    // Five facts are set together and then dropped from the strongest down, so the answers spell
    // out the precedence: busy, otherUpdating, checking, copied, failed.
    f.failed = f.copied = f.checking = f.otherUpdating = f.busy = true;
    EXPECT_EQ(FwOffer::kind(f), L::progress);
    f.busy = false;
    EXPECT_EQ(FwOffer::kind(f), L::otherUpdating);
    f.otherUpdating = false;
    EXPECT_EQ(FwOffer::kind(f), L::checkingRelease);
    f.checking = false;
    EXPECT_EQ(FwOffer::kind(f), L::copied);
    f.copied = false;
    EXPECT_EQ(FwOffer::kind(f), L::failed);
    f = {};
    f.done = true;
    EXPECT_EQ(FwOffer::kind(f), L::done);

    for (L k : {L::offered, L::upToDate, L::plain})
        EXPECT_TRUE(FwOffer::checkFailedApplies(k));
    for (L k :
         {L::progress, L::otherUpdating, L::checkingRelease, L::done, L::copied, L::failed, L::driveFound})
        EXPECT_FALSE(FwOffer::checkFailedApplies(k));

    // The first argument must be true for anything to be cleared. Given that, either the second
    // argument or a signature that differs from the stored one is enough.
    EXPECT_FALSE(FwOffer::clearFailure(true, false, "a", "a"));
    EXPECT_TRUE(FwOffer::clearFailure(true, false, "a", "b"));
    EXPECT_TRUE(FwOffer::clearFailure(true, true, "a", "a"));
    EXPECT_FALSE(FwOffer::clearFailure(false, true, "a", "b"));

    // The serial is put in upper case while the version text stays as given, "v" included, so
    // signatures compare equal however the serial was spelled.
    EXPECT_EQ(FwOffer::signature("a1b2c3d4e5f6", "v2.1.0", FwOfferKind::network),
              "A1B2C3D4E5F6|v2.1.0|network");
    // Empty parts keep their separators, so the fields stay in place.
    EXPECT_EQ(FwOffer::signature("", "", FwOfferKind::cableOnce), "||cableOnce");

    // Refreshing is open with a fresh FwUi while no update is known to run: no board and an
    // unknown ota both pass, ota 2 does not. A running phase closes it even without a board.
    FwUi ui;
    EXPECT_TRUE(FwOffer::refreshVisible(std::nullopt, ui));
    EXPECT_TRUE(FwOffer::refreshVisible(board("2.4.1", 5, std::nullopt), ui));
    EXPECT_FALSE(FwOffer::refreshVisible(board("2.4.1", 5, 2), ui));
    ui.phase = FwPhase::copying;
    EXPECT_FALSE(FwOffer::refreshVisible(std::nullopt, ui));
}

TEST(FwCodes, PrinterCodesMapToKeys) {
    // Codes match by exact case, so "Busy" falls to the general key just as an empty code does.
    // Four different codes share fw.err.notfw.
    const struct {
        const char* code;
        const char* key;
    } rows[] = {
        {"busy", "fw.err.busy"},
        {"cable", "fw.err.cable"},
        {"updating", "fw.err.updating"},
        {"auth", "fw.err.auth"},
        {"size", "fw.err.notfw"},
        {"image", "fw.err.notfw"},
        {"chip", "fw.err.notfw"},
        {"model", "fw.err.notfw"},
        {"older", "fw.err.older"},
        {"corrupt", "fw.err.corrupt"},
        {"incomplete", "fw.err.connection"},
        {"flash", "fw.err.flash"},
        {"memory", "fw.err.memory"},
        {"Busy", "fw.err.other"},
        {"", "fw.err.other"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(FwCodes::key(r.code), r.key) << r.code;
    // The mapping is for refusals and yields ok = false even when the input says true. An unknown
    // code is passed on as the argument, so the text can name it.
    EXPECT_EQ(FwCodes::result({true, "Busy", "later", "2.5.0"}),
              (FwResult{false, "fw.err.other", "Busy", "later"}));
    // With no code to name, the detail takes its place as the argument; a known code, as in the
    // next case, leaves the argument empty.
    EXPECT_EQ(FwCodes::result({false, "", "?", ""}), (FwResult{false, "fw.err.other", "?", "?"}));
    EXPECT_EQ(FwCodes::result({false, "older", "have 2.6", ""}),
              (FwResult{false, "fw.err.older", "", "have 2.6"}));
}

TEST(FwForce, DecideTable) {
    // The answer has three values: true forces the update, false rules it out, and nullopt means
    // it cannot be decided yet. This base meets the conditions for true.
    FwForce::Facts base;
    base.hasPrinter = true;
    base.releaseChecked = true;
    base.release = release("2.5.0");
    base.printerSeen = true;
    base.offer = FwOfferKind::network;
    base.fileInHand = true;
    // Changes a copy, so the cases do not affect one another and each is measured against the same
    // base.
    const auto with = [&](auto change) {
        FwForce::Facts f = base;
        change(f);
        return FwForce::decide(f);
    };
    EXPECT_EQ(FwForce::decide(base), true);
    EXPECT_EQ(with([](auto& f) { f.fileUnobtainable = true; }), true) << "a file in hand wins";
    // A missing printer is final and wins over a running update, which alone would merely postpone
    // the answer.
    EXPECT_EQ(with([](auto& f) { f.hasPrinter = false, f.updating = true; }), false);
    EXPECT_EQ(with([](auto& f) { f.updating = true; }), std::nullopt);
    // No release before the check has ended may still turn up, hence nullopt; after the check it
    // is a no.
    EXPECT_EQ(with([](auto& f) { f.releaseChecked = false, f.release.reset(); }), std::nullopt);
    EXPECT_EQ(with([](auto& f) { f.release.reset(); }), false);
    EXPECT_EQ(with([](auto& f) { f.printerSeen = false; }), std::nullopt);
    for (FwOfferKind k :
         {FwOfferKind::cableOnce, FwOfferKind::cableOnly, FwOfferKind::upToDate, FwOfferKind::unknown})
        EXPECT_EQ(with([&](auto& f) { f.offer = k; }), false);
    EXPECT_EQ(with([](auto& f) { f.wentBackOnThisPrinter = true; }), false);
    // A file that is not here yet leaves the question open, while one that cannot be had closes
    // it.
    EXPECT_EQ(with([](auto& f) { f.fileInHand = false, f.fileUnobtainable = true; }), false);
    EXPECT_EQ(with([](auto& f) { f.fileInHand = false; }), std::nullopt);

    // An open decision keeps the old value "A", a yes replaces it with the new "B", and a no
    // empties it.
    EXPECT_EQ(FwForce::held(std::nullopt, "B", "A"), "A");
    EXPECT_EQ(FwForce::held(std::nullopt, "B", ""), "");
    EXPECT_EQ(FwForce::held(true, "B", "A"), "B");
    EXPECT_EQ(FwForce::held(false, "B", "A"), "");
    EXPECT_TRUE(FwForce::refused("fw.err.notfw"));
    EXPECT_TRUE(FwForce::refused("fw.err.older"));
    EXPECT_FALSE(FwForce::refused("fw.err.Older"));
}

TEST(FwForce, TextForms) {
    using V = std::vector<std::string>;
    // Keys are compared without case, so "a1|2.5.0" gives way to the new spelling, which goes to
    // the end as the most recent.
    EXPECT_EQ(FwForce::remember({"a1|2.5.0", "B|1", "A1|2.5.0"}, "A1|2.5.0", 32), (V{"B|1", "A1|2.5.0"}));
    EXPECT_EQ(FwForce::remember({"x", "y"}, "z", 1), (V{"z"}));
    EXPECT_EQ(FwForce::remember({"x"}, "z", 3), (V{"x", "z"}));
    // Fills the list to its limit with K0 to K31. K32 then pushes out the oldest, K0, so K1 leads
    // and the size stays 32.
    V many;
    for (int i = 0; i < 32; ++i)
        many = FwForce::remember(many, "K" + std::to_string(i), 32);
    many = FwForce::remember(many, "K32", 32);
    EXPECT_EQ(many.size(), 32u);
    EXPECT_EQ(many.front(), "K1");

    // Lines end at "\n" and lose spaces and tabs at both ends, but a "\r" after text stays part of
    // the key. Lines left empty are dropped.
    EXPECT_EQ(FwForce::keysOf("\n  a \t\n\n\tb|1\r\n \n"), (V{"a", "b|1\r"}));
    EXPECT_EQ(FwForce::keysOf(""), V{});

    using M = std::map<std::string, std::string>;
    // The first "=" splits a line, so "k=a=b" gives the value "a=b". Lines lacking a key or a
    // value are skipped, and since keys go to upper case, the later ABC replaces abc.
    EXPECT_EQ(FwForce::mapOf("abc=2.5.0\nnoequals\n=x\ny=\nk=a=b\nABC=2.6.0"),
              (M{{"ABC", "2.6.0"}, {"K", "a=b"}}));
    EXPECT_EQ(FwForce::textOf({}), "");
    EXPECT_EQ(FwForce::textOf({{"b", "1"}, {"A", "2"}}), "A=2\nB=1");
    // Reading back what was written gives the same map because these keys are in upper case
    // already.
    const M m{{"A1B2C3D4E5F6", "2.5.0"}, {"FFFFFFFFFFFF", "3.0.0"}};
    EXPECT_EQ(FwForce::mapOf(FwForce::textOf(m)), m);
}

TEST(CancelGate, OneOfCancelAndCompleteWins) {
    // The first call settles the gate and the other one then returns false, so an update cannot
    // end up both canceled and complete.
    CancelGate a;
    EXPECT_TRUE(a.cancel());
    EXPECT_FALSE(a.complete());
    EXPECT_TRUE(a.canceled());
    CancelGate b;
    EXPECT_TRUE(b.complete());
    EXPECT_FALSE(b.cancel());
    EXPECT_FALSE(b.canceled());
}

} // namespace
} // namespace vantrel
