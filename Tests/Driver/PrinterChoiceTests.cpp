// Choosing, finding again, publishing and forgetting the chosen printer, against emulated
// printers on port 80 of 127.0.0.0/24 in a network namespace of the test's own.
#include "ChoiceFixture.h"
#include "Jobs/JobRecord.h"
#include "TestSerials.h"

#include <fstream>

using namespace vantrel;
using test::ChoiceFixture;

namespace {

using vantrel::test::serialA;
using vantrel::test::serialB;

} // namespace

TEST_F(ChoiceFixture, ResolveWithNothingChosenAsksNobody) {
    // A reachable printer is present on purpose: its empty request list shows that resolve did not
    // go looking when it had no serial to look for.
    auto& p = printer(serialA, "127.0.0.20");
    start();
    test::LogCapture log;
    EXPECT_FALSE(driver->resolve().has_value());
    EXPECT_TRUE(p.httpRequests().empty());
    EXPECT_TRUE(log.lines().empty());
}

// Where resolve looks first, and what it writes and logs, row by row.
TEST_F(ChoiceFixture, ResolveTable) {
    struct Row {
        const char* what;
        std::string ask;        // the serial asked for; empty: the chosen printer
        std::string chosenIp;   // remembered address of the chosen printer (serial A)
        std::string chosenHost; // remembered host
        std::string bookIpB;    // the book's address of printer B
        bool found;
        std::string foundIp;
        std::string ipAfter, hostAfter;
        std::vector<std::string> lines; // resolver lines, in order
        std::size_t probesAt20;         // requests that reached 127.0.0.20
    };
    // When the address answers as another printer or not at all, the search goes on and the
    // address found replaces the remembered one. When the address is right and only the host
    // differs, the host is corrected and logged. Asking for a serial other than the chosen one
    // leaves the chosen printer's memory alone, whether or not it is found.
    const std::vector<Row> rows = {
        {"found again where it was",
         "",
         "127.0.0.20",
         "vt-EEFF.local",
         "",
         true,
         "127.0.0.20",
         "127.0.0.20",
         "vt-EEFF.local",
         {},
         1},
        {"lower case asked",
         "aabbccddeeff",
         "127.0.0.20",
         "vt-EEFF.local",
         "",
         true,
         "127.0.0.20",
         "127.0.0.20",
         "vt-EEFF.local",
         {},
         1},
        {"same address, new host name",
         "",
         "127.0.0.20",
         "old",
         "",
         true,
         "127.0.0.20",
         "127.0.0.20",
         "vt-EEFF.local",
         {"I resolver: AABBCCDDEEFF is at 127.0.0.20 (vt-EEFF.local)"},
         1},
        {"another printer at the address",
         "",
         "127.0.0.30",
         "vt-EEFF.local",
         "",
         true,
         "127.0.0.20",
         "127.0.0.20",
         "vt-EEFF.local",
         {"W resolver: 127.0.0.30 now answers as 112233445566, expected AABBCCDDEEFF - rescanning",
          "I resolver: AABBCCDDEEFF is at 127.0.0.20 (vt-EEFF.local)"},
         1},
        {"nothing at the address",
         "",
         "127.0.0.77",
         "",
         "",
         true,
         "127.0.0.20",
         "127.0.0.20",
         "vt-EEFF.local",
         {"I resolver: AABBCCDDEEFF is at 127.0.0.20 (vt-EEFF.local)"},
         1},
        {"no address remembered",
         "",
         "",
         "",
         "",
         true,
         "127.0.0.20",
         "127.0.0.20",
         "vt-EEFF.local",
         {"I resolver: AABBCCDDEEFF is at 127.0.0.20 (vt-EEFF.local)"},
         1},
        {"another printer: the book's address, memory untouched",
         serialB,
         "127.0.0.77",
         "x",
         "127.0.0.30",
         true,
         "127.0.0.30",
         "127.0.0.77",
         "x",
         {},
         0},
        {"not on the network",
         "CCCCCCCCCCCC",
         "127.0.0.20",
         "vt-EEFF.local",
         "",
         false,
         "",
         "127.0.0.20",
         "vt-EEFF.local",
         {"W resolver: serial CCCCCCCCCCCC not on the network"},
         1},
    };
    auto& a = printer(serialA, "127.0.0.20");
    printer(serialB, "127.0.0.30");
    // Serial A stays chosen through all rows, even in those that ask for another one.
    defaults->set("printerSerial", serialA);
    start();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The driver and its book live on from row to row. Only the remembered address and host
        // are set afresh here, so a row must not assume an empty book.
        defaults->set("printerIp", row.chosenIp);
        defaults->set("printerHost", row.chosenHost);
        if (!row.bookIpB.empty())
            driver->book().remember(serialB, row.bookIpB, "", std::nullopt);
        // The request list grows over the whole test, so a row's share is the difference from this
        // count.
        const std::size_t before = a.httpRequests().size();
        test::LogCapture log;
        // The two overloads are both covered: no argument means the chosen printer, an argument
        // means that serial in upper or lower case.
        auto found = row.ask.empty() ? driver->resolve() : driver->resolve(row.ask);
        ASSERT_EQ(found.has_value(), row.found);
        if (found) {
            EXPECT_EQ(found->ip, row.foundIp);
        }
        EXPECT_EQ(chosenIp(), row.ipAfter);
        EXPECT_EQ(chosenHost(), row.hostAfter);
        EXPECT_EQ(log.starting("I resolver: ").size() + log.starting("W resolver: ").size(),
                  row.lines.size());
        // Comparing the whole log fixes the order of the resolver's lines and also rules out lines
        // from anyone else.
        EXPECT_EQ(log.lines(), row.lines);
        EXPECT_EQ(a.httpRequests().size() - before, row.probesAt20);
    }
    // Every printer found is in the book with its address.
    ASSERT_TRUE(driver->book().known(serialA));
    EXPECT_EQ(driver->book().known(serialA)->ip, "127.0.0.20");
}

TEST_F(ChoiceFixture, ResolveTriesTheDirectorysLiveRecordFirst) {
    auto& a = printer(serialA, "127.0.0.20");
    defaults->set("printerSerial", serialA);
    defaults->set("printerIp", "127.0.0.77"); // stale
    start();
    // The directory holds the right address while the remembered one is stale, so the two sources
    // disagree and the order of asking matters.
    driver->directory().found(ChoiceFixture::record(serialA, "127.0.0.20"));
    test::LogCapture log;
    auto found = driver->resolve();
    ASSERT_TRUE(found);
    EXPECT_EQ(a.httpRequests().size(), 1u); // one probe, no sweep
    EXPECT_EQ(chosenIp(), "127.0.0.20");
}

TEST_F(ChoiceFixture, ScanTargets) {
    using Interfaces = std::vector<NetInterface>;
    const Interfaces wifi{{"wlan0", {192, 168, 4, 7}, 24, true, false}};
    auto targets = Driver::scanTargets(wifi);
    ASSERT_EQ(targets.size(), 253u); // 192.168.4.1 once, in front, then the rest but ourselves
    EXPECT_EQ(targets.front(), "192.168.4.1");
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "192.168.4.1"), 1);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "192.168.4.7"), 0);

    // Two interfaces on one subnet: each address once, in first-seen order.
    const Interfaces twice{{"eth0", {10, 0, 0, 5}, 16, true, false},
                           {"eth1", {10, 0, 0, 9}, 24, true, false}};
    targets = Driver::scanTargets(twice);
    EXPECT_EQ(targets.size(), 254u);
    EXPECT_EQ(targets.front(), "10.0.0.1");
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "10.0.0.9"), 1);

    // Each interface is skipped for a different reason: lo is the loopback, eth2 has its first
    // flag off, and eth3 has only a link-local 169.254 address.
    const Interfaces skipped{{"lo", {127, 0, 0, 1}, 8, true, true},
                             {"eth2", {10, 1, 1, 1}, 24, false, false},
                             {"eth3", {169, 254, 3, 4}, 16, true, false}};
    EXPECT_TRUE(Driver::scanTargets(skipped).empty());
    EXPECT_TRUE(Driver::scanTargets(Interfaces{}).empty());
}

// A development configuration points the search at its status port and sweeps its loopback
// subnet in place of the computer's networks; a malformed value stops the options.
TEST_F(ChoiceFixture, DevelopmentConfigurationSetsTheProbePortAndTheSweep) {
    config =
        Config::fromText(R"({"probePort": 8080, "sweep": "127.0.0.0/24", "printerPort": 19120})", "dev.json");
    printer(serialA, "127.0.0.30", "", 8080);
    printer(serialB, "127.0.0.31"); // on port 80, which is not asked
    start();
    const auto targets = driver->scanTargets();
    ASSERT_EQ(targets.size(), 254u);
    EXPECT_EQ(targets.front(), "127.0.0.1");
    const auto found = driver->resolve(serialA);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ip, "127.0.0.30");
    EXPECT_FALSE(driver->resolve(serialB));

    Driver::Options options;
    options.configure(*config);
    EXPECT_EQ(options.printerPort, 19120);
    EXPECT_EQ(options.probePort, 8080);
    Driver::Options untouched;
    // The port is given as a string here. It is refused, not converted to a number.
    EXPECT_THROW(untouched.configure(Config::fromText(R"({"printerPort": "9120"})", "dev.json")),
                 ConfigError);
    // This subnet is well formed but not a loopback one, and that is enough to refuse it.
    EXPECT_THROW(untouched.configure(Config::fromText(R"({"sweep": "10.0.0.0/24"})", "dev.json")),
                 ConfigError);
    // After both refusals the options still hold their defaults, so a caller that catches the
    // error is not left with half a configuration.
    EXPECT_EQ(untouched.printerPort, VtlProtocol::tcpPort);
    EXPECT_FALSE(untouched.hooks.interfaces);
}

TEST_F(ChoiceFixture, ChooseAlwaysLooksAtTheJobsAgain) {
    start();
    test::LogCapture log;
    const auto rev0 = driver->rev();
    driver->choose(ChoiceFixture::record(serialA, "127.0.0.20", "vt.local"));
    EXPECT_EQ(chosen(), serialA);
    EXPECT_EQ(chosenIp(), "127.0.0.20");
    EXPECT_EQ(chosenHost(), "vt.local");
    // The record passed to choose is published at once, so board and state are there without a
    // probe.
    ASSERT_TRUE(driver->board());
    EXPECT_EQ(driver->state().key(), "state.ready");
    EXPECT_EQ(driver->rev(), rev0 + 1); // the jobs are looked at again, always
    // Choosing also enters the printer in the directory and, with its host, in the book, from
    // where a later cable choice can take them.
    EXPECT_TRUE(driver->directory().net(serialA));
    EXPECT_EQ(driver->book().known(serialA)->host, "vt.local");
    driver->choose(ChoiceFixture::record(serialA, "127.0.0.20", "vt.local"));
    EXPECT_EQ(driver->rev(), rev0 + 2); // the same printer again: looked at again too
    EXPECT_EQ(log.starting("I printer: using "),
              (std::vector<std::string>{"I printer: using AABBCCDDEEFF (vt.local, 127.0.0.20)",
                                        "I printer: using AABBCCDDEEFF (vt.local, 127.0.0.20)"}));
}

TEST_F(ChoiceFixture, ChooseCableTakesTheBooksAddressAndChecksJobsOnlyOnAChange) {
    start();
    // The book entry is the only source of an address here, since chooseCable is given nothing but
    // a serial.
    driver->book().remember(serialB, "127.0.0.30", "b.local", std::string("B"));
    test::LogCapture log;
    const auto rev0 = driver->rev();
    driver->chooseCable("112233445566");
    EXPECT_EQ(chosen(), serialB);
    EXPECT_EQ(chosenIp(), "127.0.0.30");
    EXPECT_EQ(chosenHost(), "b.local");
    // A choice by cable brings no status record, so no board is shown even though the address is
    // known.
    EXPECT_FALSE(driver->board());
    EXPECT_EQ(driver->rev(), rev0 + 1);
    driver->chooseCable(serialB); // already chosen: the jobs are not looked at again
    EXPECT_EQ(driver->rev(), rev0 + 1);
    driver->chooseCable("aabbccddeeff"); // not in the book: no address
    EXPECT_EQ(chosen(), serialA);
    // The address and host of printer B must be cleared. Left in place, they would be remembered
    // as belonging to printer A.
    EXPECT_EQ(chosenIp(), "");
    EXPECT_EQ(chosenHost(), "");
    EXPECT_EQ(driver->rev(), rev0 + 2);
    EXPECT_EQ(log.starting("I printer: using ").front(), "I printer: using 112233445566 (USB)");
}

// What publish shows: a record's own state; no record: offline, or the restart after an
// update within 150 s of a record that showed the update running; nothing chosen: offline.
TEST_F(ChoiceFixture, PublishTable) {
    start();
    BoardInfo updating = ChoiceFixture::record(serialA, "127.0.0.20");
    updating.ota = 1;
    int hooked = 0;
    const Connection hook = driver->onPublish.connect([&](const std::optional<BoardInfo>&) { ++hooked; });
    // The state's listeners hear each change once, with the record of the same publish in place.
    std::vector<std::string> states;
    const Connection watching = driver->stateObservable().connect([&](const MachineState& state) {
        // Inside the callback the driver's own state must already equal the one passed in, so a
        // listener may read the driver without seeing a mix of old and new.
        EXPECT_EQ(state, driver->state());
        // The ready and update states come from a record, while offline and the restart come from
        // its absence. The presence of a board must therefore match the kind of state at the
        // moment of the call.
        const bool fromRecord = state.key() == "state.ready" || state.key() == "state.ota";
        EXPECT_EQ(fromRecord, driver->board().has_value());
        states.push_back(state.key());
    });

    driver->publish(updating);
    EXPECT_EQ(driver->state().key(), "state.offline") << "no printer chosen: offline, even for a record";
    EXPECT_TRUE(driver->board());

    driver->choose(ChoiceFixture::record(serialA, "127.0.0.20"));
    driver->publish(updating);
    EXPECT_EQ(driver->state().key(), "state.ota");
    // At 149,999 ms the missing record still reads as a restart. One more millisecond makes
    // 150,000 and the state falls to offline, so the limit itself is already outside the window.
    // The publish without a record in between does not start the window again.
    clock->advance(149'999);
    driver->publish(std::nullopt);
    EXPECT_EQ(driver->state().key(), "state.otarestart");
    EXPECT_FALSE(driver->board());
    clock->advance(1);
    driver->publish(std::nullopt);
    EXPECT_EQ(driver->state().key(), "state.offline");

    driver->publish(updating);
    driver->choose(ChoiceFixture::record(serialA, "127.0.0.20")); // a choice forgets the update
    // The clock has not moved since the update was shown, so without the choice in between this
    // would read as a restart.
    driver->publish(std::nullopt);
    EXPECT_EQ(driver->state().key(), "state.offline");
    // Six direct calls of publish and two of choose make 8, so the hook runs for each publish,
    // changed or not.
    EXPECT_EQ(hooked, 8);
    // There are seven entries for eight publishes: the first one left the state at offline, and a
    // state that stays the same is not announced.
    EXPECT_EQ(states,
              (std::vector<std::string>{"state.ready", "state.ota", "state.otarestart", "state.offline",
                                        "state.ota", "state.ready", "state.offline"}));
}

TEST_F(ChoiceFixture, ForgetCancelsTheChosenPrintersJobsAndKeepsTheBook) {
    start();
    driver->choose(ChoiceFixture::record(serialA, "127.0.0.20", "a.local"));
    const auto [mine, other] = queueMineAndOther(serialA, serialB); // the jobs stay queued
    test::LogCapture log;
    driver->forget();
    // Only the job of the forgotten printer is canceled. The one for the other serial must stay in
    // the queue.
    EXPECT_EQ(mine->state(), JobState::canceled);
    EXPECT_EQ(other->state(), JobState::queued);
    EXPECT_EQ(chosen(), "");
    EXPECT_EQ(chosenIp(), "");
    EXPECT_EQ(chosenHost(), "");
    EXPECT_TRUE(defaults->has("printerSerial")); // cleared, not removed
    EXPECT_FALSE(driver->board());
    EXPECT_EQ(driver->state().key(), "state.offline");
    // The book and the directory still know the printer, so forgetting undoes the choice but not
    // what was learned about the printer.
    EXPECT_TRUE(driver->book().known(serialA));
    EXPECT_TRUE(driver->directory().net(serialA));
    // The log line names the serial, which the defaults no longer hold once forget has run.
    EXPECT_EQ(log.lines().front(), "I printer forgotten: AABBCCDDEEFF");
}

TEST_F(ChoiceFixture, CloudOnlyTable) {
    start();
    RemoteBook::put(ChoiceFixture::joined("far-1", serialA));
    // The relayed record has no address and is marked as remote. The cable record in the table has
    // no address either but lacks the mark, which is what separates the two.
    BoardInfo relayed = ChoiceFixture::record(serialA, "");
    relayed.viaRemote = true;
    struct Row {
        const char* what;
        std::string chosen;
        std::optional<BoardInfo> board;
        bool cloudOnly;
    };
    // The answer is true only when the chosen printer is joined and no direct record speaks for
    // it. A record from the local network therefore wins over the join, and with nothing chosen
    // even a relayed record does not count.
    const std::vector<Row> rows = {
        {"nothing chosen", "", relayed, false},
        {"joined, nothing published", serialA, std::nullopt, true},
        {"published through the relay", serialA, relayed, true},
        {"published from the local network, also joined", serialA,
         ChoiceFixture::record(serialA, "127.0.0.20"), false},
        {"published from the cable", serialB, ChoiceFixture::record(serialB, ""), false},
        {"not joined, nothing published", serialB, std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The serial is written straight to the defaults and not through choose, which would
        // publish a record of its own.
        defaults->set("printerSerial", row.chosen);
        // Publishing in each row, even without a record, replaces what the row before left behind.
        driver->publish(row.board);
        EXPECT_EQ(driver->cloudOnly(), row.cloudOnly);
    }
}

TEST_F(ChoiceFixture, PrintTargetsAreTheOnlinePrintersThenJoinedOnesThatAnswered) {
    cable = {"CCCCCCCCCCCC"};
    start();
    const auto dirRev = driver->dirRev();
    driver->usbWatch().passNow();
    // The loop is run dry before the count is read, so whatever the pass posted to it has been
    // handled.
    loop->runUntilIdle();
    EXPECT_EQ(driver->dirRev(), dirRev + 1); // the cable's printers changed
    // This printer is known only from the book, neither on the cable nor in the directory, so it
    // must not become a target.
    driver->book().remember("DDDDDDDDDDDD", "127.0.0.40", "", std::string("Offline one"));
    driver->directory().found(ChoiceFixture::record(serialA, "127.0.0.20"));
    RemoteBook::put(ChoiceFixture::joined("far-a", serialA));        // also on the network
    RemoteBook::put(ChoiceFixture::joined("far-b", "112233445566")); // answered a look
    RemoteBook::put(ChoiceFixture::joined("far-e", "EEEEEEEEEEEE")); // never looked at
    RemoteBook::put(ChoiceFixture::joined("far-s", "SHORT"));        // not a serial
    BoardInfo far = ChoiceFixture::record(serialB, "");
    far.viaRemote = true;
    // An answer is kept for three of the four joined printers. The one left out, far-e, shows that
    // joining alone is not enough to be a target.
    for (const char* id : {"far-a", "far-b", "far-s"})
        driver->remote()->keep(*RemoteBook::find(id), {std::chrono::system_clock::now(), far, nullptr, 12.0});

    const auto targets = driver->printTargets();
    std::vector<std::string> serials(targets.size());
    std::transform(targets.begin(), targets.end(), serials.begin(), [](const auto& t) { return t.serial; });
    // Of six candidates three remain: C from the cable, A from the network and B through the
    // relay. D is only in the book, E never answered, and SHORT is dropped although it has an
    // answer. The joined entry for A adds no second target.
    ASSERT_EQ(serials.size(), 3u);
    // Only the last place is fixed, since joined printers follow the online ones. The order of the
    // first two is left open.
    EXPECT_EQ(serials[2], serialB);
    EXPECT_TRUE(std::find(serials.begin(), serials.end(), serialA) != serials.end());
    EXPECT_TRUE(std::find(serials.begin(), serials.end(), "CCCCCCCCCCCC") != serials.end());
    EXPECT_FALSE(targets[2].cable);
    ASSERT_TRUE(targets[2].net);
    EXPECT_TRUE(targets[2].net->viaRemote);
    // The name shown for this printer ends in the last four characters of its serial 112233445566.
    EXPECT_EQ(targets[2].name, "Printer 5566");
}
