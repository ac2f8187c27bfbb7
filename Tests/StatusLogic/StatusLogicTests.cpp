/*
 * Checks the functions that turn one Input (printer record, machine state, cable state, jobs and
 * relay) into the model the status window shows. The helpers make a ready network printer with no
 * jobs, and a test changes a few fields, then calls build or one of its parts, such as liveJob,
 * queueLines, facts or paperOf. Most expected texts are looked up by key in L10n, as the code
 * under test does, but some are written out in English. The language is shared by the process, so
 * those literals hold only while English is set, and the test that walks through the languages has
 * to put it back.
 */
#include "StatusLogic/StatusLogic.h"
#include "Text/L10n.h"
#include "Text/RemoteText.h"

#include <gtest/gtest.h>
#include <random>

namespace vantrel {
namespace {

using namespace StatusLogic;

// The helpers give this serial to the board, the cable and the jobs, so that they count as one
// printer. Its letters let a test pass it in lower case as well.
constexpr const char* serial = "ABCDEF012345";

std::string t(std::string_view key) {
    return L10n::t(key);
}
template <class... A> std::string t(std::string_view key, const A&... a) {
    return L10n::t(key, a...);
}
std::string headline(std::string_view key) {
    return std::string(L10n::headline(L10n::t(key)));
}

// The job belongs to the test printer unless a test changes its serial. The creation time matters
// for the order of local queue lines.
std::shared_ptr<JobRecord> job(const std::string& id, JobState state, const std::string& route = "wifi",
                               std::int64_t created = 0) {
    auto j = std::make_shared<JobRecord>(id, "Doc " + id, created);
    j->setState(state);
    j->setRoute(route);
    j->setPrinterSerial(serial);
    return j;
}

MachineState ready() {
    return MachineState(Severity::ok, "state.ready", true, MachineFault::none, BoardJobPhase::idle);
}

// No job, phase or fault is set, so tests add what they need to the default values. The page count
// and firmware turn up again in the facts columns.
BoardInfo board() {
    BoardInfo b;
    b.serial = serial;
    b.ip = "192.0.2.7";
    b.host = "vantrel-1a2b.local";
    b.ssid = "Office";
    b.rssi = -61;
    b.firmware = "1.4.2";
    b.pagesPrinted = 120;
    return b;
}

// An empty condition stands for a connected printer that has not said how it is, and UsbState then
// treats it as ready.
UsbState cable(std::optional<PrinterCondition> condition) {
    UsbState u;
    u.connected = true;
    u.devices = 1;
    u.serial = serial;
    u.condition = condition;
    return u;
}

// Left unchanged, this builds the "ready over the network" hero. The name alice makes the helpers'
// jobs and board jobs of that user count as one's own, and the 10 minutes reappear in the offline
// hint.
Input base() {
    Input in;
    in.hasPrinter = true;
    in.serial = serial;
    in.b = board();
    in.s = ready();
    in.me = "alice";
    in.waitMinutes = 10;
    return in;
}

TEST(StatusText, HintsFollowStateKeysOnly) {
    EXPECT_EQ(hint("state.jam", 3), t("hint.jam"));
    // The minutes are set into the text as a counted phrase, so 7 becomes "7 minutes".
    EXPECT_EQ(hint("state.offline", 7), t("hint.offline", "7 minutes"));
    // A key without a hint gives no value instead of an empty text, which is why later rows use
    // value_or.
    EXPECT_EQ(hint("usb.inuse", 1), std::nullopt);
    EXPECT_EQ(hint("state.nosuchthing", 1), std::nullopt);
    EXPECT_EQ(L10n::headline("no dash here"), "no dash here");
    // A dash at the very start leaves nothing before it to serve as a headline, so the text is
    // kept whole.
    EXPECT_EQ(L10n::headline(" \u2013 starts with it"), " \u2013 starts with it");
    // The first letter takes two bytes in UTF-8, so raising the first byte alone would not do.
    EXPECT_EQ(RemoteText::cap("éte \u2013 x"), "Éte \u2013 x");
    EXPECT_EQ(RemoteText::cap(""), "");
}

TEST(StatusIsMe, NamesOfThisComputer) {
    const std::string longName(70, 'a');
    struct Row {
        std::string who, me;
        bool expected;
    };
    // A name matches in full or when it equals one's own name cut to 63 or to 32 bytes. Of 70
    // letters, 63 match but 62 and 1 do not, and 20 of 30 do not either. An empty name matches
    // nobody, not even an empty own name.
    const Row rows[] = {
        {"", "alice", false},
        {"", "", false},
        {"alice", "alice", true},
        {longName.substr(0, 63), longName, true},
        {longName.substr(0, 1), longName, false}, // a prefix is not enough
        {longName.substr(0, 62), longName, false},
        {"alice", "alice the admin", false},
        {std::string(30, 'b').substr(0, 20), std::string(30, 'b'), false},
        {std::string(32, 'c'), "  " + std::string(40, 'c') + " ", true}, // trimmed and cut to 32 bytes
    };
    for (const auto& row : rows) {
        EXPECT_EQ(isMe(row.who, row.me), row.expected) << row.who << " / " << row.me;
    }
    // A long name cut inside a character is cut back to the character's start.
    std::string accents = std::string(62, 'x') + "éé";
    // The name has 66 bytes and byte 63 is the first half of an accented letter, so the cut moves
    // back to 62. That is why 62 bytes match here but not in the table above.
    EXPECT_TRUE(isMe(std::string(62, 'x'), accents));
    // The user goes before the owner, and a question mark stands in when both are empty. One's own
    // name is replaced by the word for "you".
    EXPECT_EQ(whoOf("", "", "me"), "?");
    EXPECT_EQ(whoOf("", "owner", "me"), "owner");
    EXPECT_EQ(whoOf("me", "owner", "me"), t("status.you"));
    EXPECT_EQ(whoOf("bob", "owner", "me"), "bob");
}

TEST(StatusHero, OneRowPerRule) {
    struct Row {
        const char* name;
        std::function<void(Input&)> setup;
        HeroMode mode;
        std::string title;
        std::string sub;
    };
    // The board record is removed as well, so the title can come from the local job alone.
    auto usbPrinting = [](Input& in) {
        auto j = job("u", JobState::printing, "usb");
        j->setPagesPrinted(1);
        in.jobs = {j};
        in.s = MachineState::offline();
        in.b.reset();
    };
    // Sets the fault in the cable's board record apart from the cable's own condition, so that a
    // row can make the two disagree.
    auto cableBoard = [](PrinterCondition c, std::int64_t fault) {
        UsbState u = cable(c);
        BoardInfo b = board();
        b.machineFault = static_cast<MachineFault>(fault);
        u.board = b;
        return u;
    };
    // The number in a row's name is the rule it covers; a lower rule wins over a higher one. Each
    // setup changes a fresh base() and leaves the rest alone. The expected texts are looked up
    // while the table is built, in the language set at that moment.
    const Row rows[] = {
        {"1: a USB job keeps its title while the network is offline", usbPrinting, HeroMode::printing,
         t("status.live.printing.you"), "Doc u  \u00B7  USB"},
        {"2a: the cable printer's fault",
         [&](Input& in) {
             in.s = MachineState::offline();
             in.usb = cableBoard(PrinterCondition::ready, 3); // the record says jam, the cable state does not
         },
         HeroMode::attention, headline("state.jam"), t("hint.jam")},
        {"2b: the cable printer out of paper, even with a live job",
         [&](Input& in) {
             // The sending job would give the printing hero, as in row 2c, but a condition that
             // needs a person wins over it.
             in.s = MachineState::offline();
             in.usb = cable(PrinterCondition::paperOut);
             in.jobs = {job("n", JobState::sending)};
         },
         HeroMode::attention, headline("state.paper"), hint("state.paper", 10).value_or("")},
        {"2b: the cable printer ready",
         [&](Input& in) {
             in.s = MachineState::offline();
             in.usb = cable(PrinterCondition::ready);
         },
         HeroMode::ready, t("hero.ready.usb"), t("hero.ready.usb.nowifi")},
        {"2c: a network job while only the cable answers",
         [&](Input& in) {
             // The same job as in the row before last, but with a ready cable: now the job is
             // shown.
             in.s = MachineState::offline();
             in.usb = cable(PrinterCondition::ready);
             in.b.reset();
             in.jobs = {job("n", JobState::sending)};
         },
         HeroMode::printing, t("status.live.printing.you"), "Doc n"},
        {"3: no printer chosen",
         [](Input& in) {
             in.hasPrinter = false;
             in.b.reset();
         },
         HeroMode::offline, t("job.noprinter"), ""},
        {"4: a firmware update shows the whole text",
         [](Input& in) {
             // The 42 is set into the text, and the title must be the whole text instead of its
             // headline.
             in.s = MachineState(Severity::busy, "state.ota", false, MachineFault::none, BoardJobPhase::idle,
                                 42);
         },
         HeroMode::waiting, t("state.ota", 42), hint("state.ota", 10).value_or("")},
        {"5a: the relay says why",
         [](Input& in) {
             in.s = MachineState::offline();
             in.cloud = Cloud{"hero.cloud.offline", "link", Palette::info, std::nullopt};
         },
         HeroMode::offline, headline("hero.cloud.offline"),
         [] {
             auto text = t("hero.cloud.offline");
             auto at = text.find(" \u2013 ");
             // The dash with its two spaces takes five bytes in UTF-8 (1 + 3 + 1), hence the 5.
             // The part before it is the title, and the part after it, with a capital letter, the
             // line below.
             return at == std::string::npos ? std::string() : RemoteText::cap(text.substr(at + 5));
         }()},
        {"5b: offline with another printer on the cable",
         [](Input& in) {
             in.s = MachineState::offline();
             // The hint names the other printer: 0001 plus one gives VANTREL-0002.
             in.usb.other = "000000000001";
         },
         HeroMode::offline, t("state.offline"),
         t("hint.offline.otherusb", UsbState::nameFor("000000000001"))},
        {"5b: offline", [](Input& in) { in.s = MachineState::offline(); }, HeroMode::offline,
         t("state.offline"), t("hint.offline", "10 minutes")},
        {"6: a fault of the printer",
         [](Input& in) {
             in.s = MachineState(Severity::attention, "state.jam", false, MachineFault::jam,
                                 BoardJobPhase::idle);
         },
         HeroMode::attention, headline("state.jam"), t("hint.jam")},
        {"7: a held job without a hold text gets the held hint",
         [](Input& in) {
             // With the board's phase at idle, the live job comes from the local list. That job
             // carries no message, so the hint for state.held fills the second line.
             in.b->jobPhase = BoardJobPhase::idle;
             in.s = MachineState(Severity::attention, "state.held", false, MachineFault::none,
                                 BoardJobPhase::held);
             in.jobs = {job("h", JobState::held)};
         },
         HeroMode::attention, t("status.live.held.you"),
         "Doc h" + (hint("state.held", 10) ? "\n" + *hint("state.held", 10) : std::string())},
        {"8: ready over the network", [](Input&) {}, HeroMode::ready, t("hero.ready.wifi"), ""},
        {"8: ready over the relay", [](Input& in) { in.b->viaRemote = true; }, HeroMode::ready,
         t("hero.ready.remote"), t("hero.route.remote")},
        {"8: ready, the cable ready too", [](Input& in) { in.usb = cable(PrinterCondition::ready); },
         HeroMode::ready, t("hero.ready"), ""},
        {"8: ready, the cable printer busy", [](Input& in) { in.usb = cable(PrinterCondition::printing); },
         HeroMode::ready, t("hero.ready.wifi"),
         "USB \u00B7 " + headline(cable(PrinterCondition::printing).key())},
        {"8: warming up",
         [](Input& in) {
             in.s = MachineState(Severity::info, "state.warmup", false, MachineFault::warmup,
                                 BoardJobPhase::idle);
         },
         HeroMode::waiting, headline("state.warmup"), hint("state.warmup", 10).value_or("")},
    };
    for (const auto& row : rows) {
        // A new Input for each row keeps one setup from leaking into the next.
        auto in = base();
        row.setup(in);
        auto m = build(in);
        SCOPED_TRACE(row.name);
        EXPECT_EQ(m.mode, row.mode);
        EXPECT_EQ(m.title, row.title);
        EXPECT_EQ(m.sub, row.sub);
        EXPECT_EQ(m.accent, accentOf(row.mode));
    }
}

TEST(StatusHero, UsbHeroCases) {
    struct Row {
        UsbState usb;
        HeroMode mode;
        std::string sub;
    };
    // No condition is known here, and both flags are set: printing has to win over the busy port.
    UsbState printingFlag = cable(std::nullopt);
    printingFlag.portBusy = true;
    printingFlag.printing = true;
    // A service error and an unsupported model count as errors, while an open cover only asks for
    // attention. Where the key has no hint, the second line stays empty.
    const Row rows[] = {
        {cable(PrinterCondition::ready), HeroMode::ready, t("hero.ready.usb.nowifi")},
        {cable(PrinterCondition::unsupported), HeroMode::error, ""},
        {cable(PrinterCondition::serviceError), HeroMode::error, hint("state.service", 4).value_or("")},
        {cable(PrinterCondition::coverOpen), HeroMode::attention, hint("state.door", 4).value_or("")},
        {cable(PrinterCondition::printing), HeroMode::printing, ""},
        {printingFlag, HeroMode::printing, ""},
        {cable(PrinterCondition::warming), HeroMode::waiting, ""},
    };
    for (const auto& row : rows) {
        auto [mode, title, sub] = usbHero(row.usb, "hero.ready.usb.nowifi", 4);
        EXPECT_EQ(mode, row.mode) << row.usb.key();
        EXPECT_EQ(sub, row.sub) << row.usb.key();
        // The ready title is a text of its own and not the headline of the state key, so it is
        // left out of this check.
        if (mode != HeroMode::ready) {
            EXPECT_EQ(title, headline(row.usb.key()));
        }
    }
}

TEST(StatusLive, OwnUsbJobs) {
    auto held = job("s", JobState::held, "usb");
    // The state key decides the mode of a held job: a service error makes it an error instead of a
    // mere request for attention.
    held->setStateKey("state.service");
    auto live = liveJob(std::nullopt, held, "alice", 10);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->mode, HeroMode::error);
    EXPECT_EQ(live->title, headline("state.service"));
    EXPECT_EQ(live->hold, hint("state.service", 10));
    // Local jobs get "L:" and their id as key, while jobs known from the printer get "B:" with the
    // serial and the job number, as below.
    EXPECT_EQ(live->key, "L:s");

    auto flipping = job("f", JobState::printing, "usb");
    flipping->setFlipping(true);
    live = liveJob(std::nullopt, flipping, "alice", 10);
    EXPECT_EQ(live->title, t("status.live.flip.you"));
    EXPECT_EQ(live->hold, t("hint.flip"));

    auto waiting = job("w", JobState::sending, "usb");
    // A warm-up turns a sending job into a waiting one, and the engine must not count as running.
    waiting->setStateKey("state.warmup");
    live = liveJob(std::nullopt, waiting, "alice", 10);
    EXPECT_EQ(live->mode, HeroMode::waiting);
    EXPECT_FALSE(live->engine);

    auto printing = job("p", JobState::printing, "usb");
    // A negative page count is treated as unknown, which is 0.
    printing->setPages(-3);
    live = liveJob(std::nullopt, printing, "alice", 10);
    EXPECT_TRUE(live->engine);
    EXPECT_EQ(live->total, 0);

    // Nothing printed yet while the printer reports another user's job: that job is shown.
    auto b = board();
    b.jobPhase = BoardJobPhase::printing;
    b.jobId = 77;
    b.jobUser = "bob";
    b.jobName = "Bob's";
    // The local job has no printed pages, so the printer's own report wins. Bob's job has no local
    // record behind it, hence nothing that could be canceled.
    live = liveJob(b, job("u", JobState::sending, "usb"), "alice", 10);
    EXPECT_EQ(live->who, "bob");
    EXPECT_EQ(live->cancelable, nullptr);
    EXPECT_EQ(live->key, "B:" + std::string(serial) + "/77//bob");
}

TEST(StatusLive, ThePrintersJob) {
    auto b = board();
    b.jobPhase = BoardJobPhase::flip;
    b.jobId = 9;
    // The board knows no page total and says page 1, while the local record has 3 of 4 pages. The
    // result takes the total from the record, and the 3 as progress.
    b.jobPages = 0;
    b.jobPage = 1;
    b.jobVia = "remote";
    auto mine = job("m", JobState::printing);
    // Number 9 ties the record to the board's job. This match alone makes the job one's own, as
    // the board names no user.
    mine->setBoardId(9);
    mine->setPages(4);
    mine->setPagesPrinted(3);
    auto live = liveJob(b, mine, "alice", 10);
    EXPECT_EQ(live->who, t("status.you"));
    EXPECT_EQ(live->mode, HeroMode::attention);
    EXPECT_EQ(live->hold, t("hint.flip"));
    EXPECT_EQ(live->total, 4);
    EXPECT_EQ(live->done, 3);
    EXPECT_EQ(live->doc, "Doc m  \u00B7  " + t("spec.link.remote"));
    EXPECT_EQ(live->cancelable, mine);

    b.jobPhase = BoardJobPhase::printing;
    // Warming up stops the engine flag even though the phase says printing.
    b.machineFault = MachineFault::warmup;
    b.jobVia = "usb";
    // With no name and no local record, the document line holds just the separator and the route.
    // The user is empty too, so the owner is shown.
    b.jobName = "";
    b.jobOwner = "desk";
    live = liveJob(b, nullptr, "alice", 10);
    EXPECT_EQ(live->who, "desk");
    EXPECT_EQ(live->doc, "  \u00B7  USB");
    EXPECT_FALSE(live->engine);
    EXPECT_EQ(live->hold, std::nullopt);

    b.jobPhase = BoardJobPhase::notReady;
    b.jobUser = "alice";
    live = liveJob(b, nullptr, "alice", 10);
    EXPECT_EQ(live->title, t("status.live.notready.you"));
    EXPECT_EQ(live->mode, HeroMode::waiting);
}

TEST(StatusLive, OwnNetworkJobs) {
    EXPECT_EQ(liveJob(std::nullopt, nullptr, "a", 1), std::nullopt);
    // A queued job is not live yet; it belongs in the queue lines.
    EXPECT_EQ(liveJob(board(), job("q", JobState::queued), "a", 1), std::nullopt);
    auto held = job("h", JobState::held);
    // The job's own message takes the place of the general hint.
    held->setMessage("Out of paper");
    auto live = liveJob(board(), held, "a", 1);
    EXPECT_EQ(live->title, t("status.live.held.you"));
    EXPECT_EQ(live->hold, "Out of paper");
    EXPECT_FALSE(live->engine);
    // Rendering shows the printing hero, but no paper is moving yet, so engine stays false.
    live = liveJob(board(), job("r", JobState::rendering), "a", 1);
    EXPECT_EQ(live->mode, HeroMode::printing);
    EXPECT_FALSE(live->engine);
}

TEST(StatusQueue, PrinterLinesThenLocalOnes) {
    auto b = board();
    // This job is found in the printer's queue by its board id, and the next one by its tag.
    auto byId = job("byId", JobState::queued);
    byId->setBoardId(41);
    byId->setMessageKey("job.inline");
    auto byTag = job("byTag", JobState::queued, "usb");
    byTag->setTag(555);
    byTag->setMessageKey("job.canceling");
    auto zero = job("zero", JobState::queued);
    zero->setTag(12);
    // The printer lists three of its 7 jobs, which leaves 4 to be counted as "more".
    b.queue = {QueuedJob("x", "By id", 2, false, 41, 0), QueuedJob("y", "By tag", 3, true, 0, 555),
               QueuedJob("bob", "Zeros", 1, false, 0, 0, false, true)};
    b.queueTotal = 7;
    auto live = job("live", JobState::printing);
    auto localOld = job("localOld", JobState::rendering, "wifi", 10);
    auto localUsb = job("localUsb", JobState::sending, "usb", 20);
    auto heldLocal = job("heldLocal", JobState::held, "wifi", 5);
    // The list is deliberately out of creation order: localUsb (20) stands before localOld (10),
    // and the lines must come out sorted. The live job and the held one get no line, so three
    // printer lines and three local ones make 6.
    Jobs jobs{byId, byTag, zero, live, localUsb, localOld, heldLocal};
    auto liveJobOf = liveJob(std::nullopt, live, "alice", 1);
    auto [lines, more] = queueLines(b, jobs, liveJobOf, "alice");
    EXPECT_EQ(more, 4);
    ASSERT_EQ(lines.size(), 6u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The numbering runs on from the printer's lines into the local ones.
        EXPECT_EQ(lines[i].n, static_cast<std::int64_t>(i) + 1);
    }
    EXPECT_EQ(lines[0].cancelId, "byId");
    EXPECT_EQ(lines[0].tag, t("job.queued"));
    EXPECT_EQ(lines[1].cancelId, "byTag");
    EXPECT_EQ(lines[1].name, "Doc byTag  \u00B7  USB");
    EXPECT_TRUE(lines[1].canceling);
    EXPECT_EQ(lines[2].cancelId, std::nullopt); // both numbers 0 never match
    EXPECT_EQ(lines[2].who, t("queue.remote", "bob"));
    EXPECT_EQ(lines[3].cancelId, "zero"); // a local line: queued and not seen
    EXPECT_EQ(lines[4].cancelId, "localOld");
    EXPECT_EQ(lines[4].tag, t("status.local"));
    EXPECT_EQ(lines[5].cancelId, "localUsb");
    EXPECT_EQ(lines[5].tag, t("state.waiting"));
    for (std::size_t i : {0, 1, 3, 4, 5})
        EXPECT_EQ(lines[i].who, t("status.job.of.you")) << i;

    // A total below the three listed lines would give -1, so the rest is held at 0.
    b.queueTotal = 2;
    EXPECT_EQ(queueLines(b, {}, std::nullopt, "alice").second, 0);
}

TEST(StatusFacts, Columns) {
    auto in = base();
    in.hasPrinter = false;
    in.usb = cable(PrinterCondition::ready);
    // Without a chosen printer both columns stay empty, even though a board record and a ready
    // cable are passed.
    auto [l0, r0] = facts(false, "", serial, in.b, in.usb, "", std::nullopt);
    EXPECT_TRUE(l0.empty() && r0.empty());

    auto [left, right] = facts(true, "", serial, std::nullopt, UsbState::none(), "", std::nullopt);
    ASSERT_EQ(left.size(), 1u);
    // With no given name, host or record, the name is worked out from the serial: 2345 plus one
    // gives VANTREL-2346.
    EXPECT_EQ(left[0].value, UsbState::nameFor(serial));
    EXPECT_EQ(right[0].value, t("wifi.notconnected"));
    EXPECT_EQ(right[1].value, t("usb.notconnected"));

    std::tie(left, right) =
        facts(true, "desk-7.local", serial, std::nullopt, UsbState::none(), "", std::nullopt);
    // The host name loses its ".local" ending and is raised to capitals.
    EXPECT_EQ(left[0].value, "DESK-7");

    // With no network record, the facts come from the cable's board. One page takes the singular
    // text, and the empty firmware gets no row, so two rows remain.
    UsbState overCable = cable(PrinterCondition::ready);
    BoardInfo cableRecord = board();
    cableRecord.pagesPrinted = 1;
    cableRecord.firmware = "";
    overCable.board = cableRecord;
    overCable.portBusy = true;
    std::tie(left, right) = facts(true, "", serial, std::nullopt, overCable, "Front desk", std::nullopt);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].value, "Front desk");
    EXPECT_EQ(left[1].value, t("status.pages.one"));
    EXPECT_EQ(right[1].value, t("usb.inuse"));
    EXPECT_EQ(right[1].color, Palette::Argb{0xFFE88A1A});

    // The relay's link text takes the place of the Wi-Fi row, and its extra pair becomes the
    // second row. The unplugged cable gets no row here.
    std::tie(left, right) =
        facts(true, "", serial, board(), UsbState::none(), "",
              Cloud{std::nullopt, "via Berlin", Palette::good, std::pair{"2 days", Palette::busy}});
    ASSERT_EQ(right.size(), 2u);
    EXPECT_EQ(right[0].value, "via Berlin");
    EXPECT_EQ(right[1].color, Palette::busy);
    EXPECT_EQ(left[1].value, t("status.pages.n", 120));
    EXPECT_EQ(left[2].value, "v1.4.2");
}

TEST(StatusLinks, LightsFlowsAndTips) {
    auto in = base();
    auto m = build(in);
    EXPECT_TRUE(m.wifi);
    EXPECT_FALSE(m.wifiFlow);
    // The network's name isolated, the signal read left to right in every language.
    EXPECT_EQ(m.wifiTip, "Wi-Fi \u00B7 \u2068Office\u2069 \u00B7 \u2066-61 dBm\u2069 \u00B7 192.0.2.7");
    EXPECT_EQ(m.usbTip, "USB \u00B7 " + t("usb.notconnected"));

    // A printing job that came in over the relay lights the cloud and moves the Wi-Fi link as
    // well.
    in.b->jobVia = "remote";
    in.b->jobPhase = BoardJobPhase::printing;
    m = build(in);
    EXPECT_TRUE(m.cloudJob);
    EXPECT_TRUE(m.wifiFlow);
    // The route still says remote, but with the phase at idle there is no board job for it to
    // describe. The flow now comes from the local job being sent.
    in.b->jobPhase = BoardJobPhase::idle;
    in.jobs = {job("n", JobState::sending)};
    m = build(in);
    EXPECT_FALSE(m.cloudJob);
    EXPECT_TRUE(m.wifiFlow);

    in = base();
    // The board record is still there: the machine state, not the record, decides whether the
    // Wi-Fi light is on.
    in.s = MachineState::offline();
    in.usb = cable(PrinterCondition::ready);
    m = build(in);
    EXPECT_FALSE(m.wifi);
    EXPECT_FALSE(m.wifiFlow);
    EXPECT_TRUE(m.usb);
    EXPECT_EQ(m.wifiTip, "Wi-Fi \u00B7 " + t("wifi.notconnected"));
    EXPECT_EQ(m.usbTip, "USB \u00B7 " + UsbState::nameFor(serial) + " \u00B7 " + headline(in.usb.key()));

    in = base();
    in.cloud = Cloud{std::nullopt, "relay link", Palette::good, std::nullopt};
    // The relay's text wins over the direct connection in the tip. Once the relay is gone, the
    // direct text and the address appear.
    in.b->viaDirectAp = true;
    m = build(in);
    EXPECT_TRUE(m.cloud);
    EXPECT_FALSE(m.cloudJob);
    EXPECT_EQ(m.wifiTip, "relay link");
    in.cloud.reset();
    EXPECT_EQ(build(in).wifiTip, t("spec.link.direct") + " \u00B7 192.0.2.7");
}

TEST(StatusProgress, BarTextsAndTargets) {
    struct Row {
        std::int64_t done, total;
        double fraction;
        bool indeterminate;
        std::string text;
    };
    // Without a total the bar can't show a share, so it is indeterminate and the text gives the
    // printed pages, or nothing at 0. With 5 of 4 pages the share is held at 1.0, though the text
    // keeps the real numbers.
    const Row rows[] = {{3, 0, 0, true, "3 printed"},
                        {0, 0, 0, true, ""},
                        {5, 4, 1.0, false, "5/4 pages"},
                        {0, 4, 0.0, false, "0/4 pages"},
                        {0, 1, 0.0, false, "0/1 page"}};
    for (const auto& row : rows) {
        auto in = base();
        auto j = job("p", JobState::printing);
        j->setPagesPrinted(row.done);
        j->setPages(row.total);
        // A job being canceled keeps its cancelId but can't be canceled again, while the bar goes
        // on moving.
        j->setMessageKey("job.canceling");
        in.b->jobPhase = BoardJobPhase::idle;
        in.jobs = {j};
        auto m = build(in);
        EXPECT_EQ(m.fraction, row.fraction);
        EXPECT_EQ(m.indeterminate, row.indeterminate);
        EXPECT_EQ(m.pagesText, row.text);
        EXPECT_EQ(m.cancelId, "p");
        EXPECT_FALSE(m.cancelEnabled);
        EXPECT_TRUE(m.barMoving);
    }

    auto in = base();
    auto flipping = job("f", JobState::printing);
    // Waiting for the paper to be turned makes this the job that can be continued.
    flipping->setFlipping(true);
    in.jobs = {flipping};
    in.b->jobPhase = BoardJobPhase::idle;
    auto m = build(in);
    EXPECT_EQ(m.continueId, "f");
    EXPECT_EQ(m.hold, t("hint.flip"));

    // A fault hides the hold and stops the bar.
    in.s = MachineState(Severity::attention, "state.jam", false, MachineFault::jam, BoardJobPhase::idle);
    // The jam takes over the main lines, and the job moves down to a second line under the jam's
    // hint.
    m = build(in);
    EXPECT_EQ(m.hold, std::nullopt);
    EXPECT_FALSE(m.barMoving);
    EXPECT_EQ(m.sub, t("hint.jam") + "\n" + t("status.job.of.you") + " \u2014 Doc f");

    in = base();
    // The gate shows for a printer reached directly, but not once the same record comes over the
    // relay.
    in.b->trayGate = true;
    EXPECT_TRUE(build(in).trayGate);
    in.b->viaRemote = true;
    EXPECT_FALSE(build(in).trayGate);
}

TEST(StatusPaper, Readings) {
    // Stands in for a job on page 2 of 5 with the engine running, without going through liveJob.
    Live live;
    live.key = "L:x";
    live.done = 2;
    live.total = 5;
    live.engine = true;
    auto record = board();
    record.machineFault = MachineFault::jam;
    // An offline hero blanks the whole reading, whatever the job and the record say.
    EXPECT_EQ(paperOf(live, HeroMode::offline, record), PaperReading::none());
    auto r = paperOf(std::nullopt, HeroMode::ready, record);
    EXPECT_EQ(r.fault, MachineFault::jam);
    EXPECT_EQ(r.job, "");
    // A number the reading doesn't know counts as no fault.
    record.machineFault = static_cast<MachineFault>(12);
    EXPECT_EQ(paperOf(std::nullopt, HeroMode::ready, record).fault, MachineFault::none);
    // For a USB job the fault comes from the job's own state key, so the door wins over the value
    // in the record.
    live.cancelable = job("u", JobState::held, "usb");
    live.cancelable->setStateKey("state.door");
    r = paperOf(live, HeroMode::attention, record);
    EXPECT_EQ(r, (PaperReading{"L:x", 2, 5, true, MachineFault::door}));
    EXPECT_EQ(faultOf("state.nomodel"), MachineFault::noModel);
    EXPECT_EQ(faultOf("state.ready"), MachineFault::none);
}

TEST(StatusBuild, JobsOfOtherPrintersAreLeftOut) {
    auto in = base();
    auto lower = job("lower", JobState::printing);
    // Serials are compared without regard to case. The foreign job comes first in the list, so it
    // would be an obvious candidate if it weren't filtered out.
    lower->setPrinterSerial("abcdef012345");
    auto other = job("other", JobState::printing);
    other->setPrinterSerial("FFFFFFFFFFFF");
    auto none = job("none", JobState::queued);
    // A job without a serial is not tied to another printer and is therefore kept.
    none->setPrinterSerial("");
    in.jobs = {other, lower, none};
    in.b->jobPhase = BoardJobPhase::idle;
    auto m = build(in);
    EXPECT_EQ(m.cancelId, "lower");
    ASSERT_EQ(m.queue.size(), 1u);
    EXPECT_EQ(m.queue[0].cancelId, "none");
}

// While another program holds the spool port, the status line says so under whatever it shows.
TEST(StatusBuild, APrintPortHeldElsewhereIsSaidUnderTheHero) {
    for (const bool hasPrinter : {true, false}) {
        auto in = base();
        in.hasPrinter = hasPrinter;
        // Both models come from the same Input, apart from the one flag. The title must not
        // change, and the notice goes on a line of its own, without a leading line break when
        // there was no text.
        const StatusModel before = build(in);
        in.printPortHeld = true;
        const StatusModel held = build(in);
        EXPECT_EQ(held.title, before.title);
        EXPECT_EQ(held.sub,
                  before.sub.empty() ? t("status.port.held") : before.sub + "\n" + t("status.port.held"))
            << hasPrinter;
    }
}

TEST(StatusBuild, SameInputsSameModel) {
    // The fixed seed repeats the same rounds on each run, so the round number in a failure is
    // enough to find it again.
    std::mt19937 random(7);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 300; ++round) {
        Input in = base();
        in.hasPrinter = pick(4) != 0;
        if (pick(3) == 0)
            in.b.reset();
        else {
            in.b->jobPhase = static_cast<BoardJobPhase>(pick(8));
            in.b->jobVia = pick(2) ? "remote" : "usb";
            in.b->viaRemote = pick(2);
            in.b->machineFault = static_cast<MachineFault>(pick(12));
            in.b->jobUser = pick(2) ? "alice" : "";
            // Numbers from 0 to 2 here and for the jobs' board ids below make matches frequent,
            // including the case where both are 0.
            in.b->queue = {QueuedJob("alice", "q", 1, false, pick(3), pick(3))};
        }
        const MachineState states[] = {ready(), MachineState::offline(), MachineState::from(board())};
        in.s = states[pick(3)];
        if (pick(2))
            in.usb = cable(static_cast<PrinterCondition>(pick(11)));
        // The limit is drawn again before each pass, and it is 3 at most, so a round gets up to
        // three jobs.
        for (int i = 0; i < pick(4); ++i) {
            auto j = job("j" + std::to_string(i), static_cast<JobState>(pick(8)), pick(2) ? "usb" : "wifi",
                         pick(5));
            j->setBoardId(static_cast<std::uint32_t>(pick(3)));
            j->setFlipping(pick(4) == 0);
            j->setPagesPrinted(pick(3));
            in.jobs.push_back(j);
        }
        if (pick(4) == 0)
            in.cloud = Cloud{"hero.cloud.gone", "l", Palette::info, std::nullopt};
        auto first = build(in);
        auto second = build(in);
        // Comparing two builds of one Input catches anything that depends on state outside it or
        // that changes the shared job records on the way.
        ASSERT_EQ(first, second) << "round " << round;
        ASSERT_EQ(first.accent, accentOf(first.mode));
    }
}

} // namespace
} // namespace vantrel

namespace vantrel {
namespace {

// Switches the shared language for one scope. The destructor sets English again even when a failed
// ASSERT leaves the test early, which the tests with written-out English texts rely on.
struct Language {
    explicit Language(const char* code) { L10n::shared().setLanguage(code, {}); }
    ~Language() { L10n::shared().setLanguage("en", {}); }
};

// What this computer's own job reads in every language: whole sentences of their own, never the
// word for "you" set into a sentence made for a name, and no English left in them.
TEST(StatusLive, OwnJobsReadAsSentencesOfTheirOwnInEveryLanguage) {
    auto b = board();
    b.jobId = 9;
    b.queue = {QueuedJob("alice", "Mine", 2, false, 0, 0)};
    for (const auto& language : L10n::languages) {
        Language current(std::string(language.code).c_str());
        SCOPED_TRACE(std::string(language.code));
        // Looked up anew in each pass, because the word changes with the language.
        const std::string you = t("status.you");
        std::vector<std::string> texts;
        for (auto phase : {BoardJobPhase::printing, BoardJobPhase::waiting, BoardJobPhase::held,
                           BoardJobPhase::flip, BoardJobPhase::notReady}) {
            b.jobPhase = phase;
            b.jobUser = "alice";
            auto live = liveJob(b, nullptr, "alice", 10);
            ASSERT_TRUE(live);
            texts.push_back(live->title);
            b.jobUser = "bob";
            // The same phase with another user must show that user's name, so the own sentence is
            // chosen by the user and not by the phase.
            EXPECT_NE(liveJob(b, nullptr, "alice", 10)->title.find("bob"), std::string::npos);
        }
        auto held = job("h", JobState::held);
        // Local jobs without a board record take another path through liveJob, so their titles are
        // collected too.
        texts.push_back(liveJob(std::nullopt, held, "alice", 1)->title);
        texts.push_back(liveJob(std::nullopt, job("p", JobState::sending), "alice", 1)->title);
        auto in = base();
        in.jobs = {held};
        in.s = MachineState(Severity::attention, "state.jam", false, MachineFault::jam, BoardJobPhase::idle);
        auto sub = build(in).sub;
        // The jam's hint comes first, and the line about one's own job follows the last line
        // break.
        texts.push_back(sub.substr(sub.rfind('\n') + 1));
        // One line comes from the printer's queue and one from the local job, so both ways of
        // making a line are covered.
        auto [lines, more] = queueLines(b, {job("q", JobState::queued)}, std::nullopt, "alice");
        ASSERT_EQ(lines.size(), 2u);
        for (const auto& line : lines) {
            EXPECT_TRUE(line.mine);
            texts.push_back(line.who);
        }
        for (const auto& text : texts) {
            // The Arabic word for "you" set after a preposition ("تطبع لـ أنت", "مهمة من أنت") never
            // reads; the own sentences say "your job" instead.
            if (language.code == "ar") {
                EXPECT_EQ(text.find(you), std::string::npos) << text;
            }
            // The search is for the bare letters, so English itself has to be left out.
            if (language.code != "en") {
                EXPECT_EQ(text.find("you"), std::string::npos) << text;
            }
            // A brace left in the text means that a placeholder was never filled in.
            EXPECT_EQ(text.find('{'), std::string::npos) << text;
        }
    }
}

} // namespace
} // namespace vantrel
