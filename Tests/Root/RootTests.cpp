// The root view's decisions without a display: the open panel and what opening and closing it does
// to the notices, the directory watch and the watched printers, the firmware view kept up while its
// update runs, and the actions of the status screen and the panels.
#include "Root/RootController.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>
#include <memory>
#include <utility>

namespace vantrel {
namespace {

// Stands in for everything the controller calls out to: each port records its call or keeps its
// callback for the test to run. The port lambdas capture `this`, so a Fake must stay in place and
// outlive its controller; the tests declare it first for that reason.
struct Fake {
    std::vector<std::string> calls;
    int watches = 0;     // directory watches started
    int liveWatches = 0; // tokens alive
    std::set<std::string> watched;
    // Counts calls of setWatched, even ones that pass the same or an empty set, so a needless
    // repeat shows up where `watched` alone would look unchanged.
    int watchedTold = 0;
    bool elsewhere = false; // printAgain's answer
    // Null stands for a job whose document gave no pick.
    std::shared_ptr<const FilePick> pick;
    bool pickLater = false; // fromJob answers only when the test calls `pickDone`
    RootController::Ports::PickDone pickDone;
    // Holds only the latest callback: a second trayOk overwrites the first. A null exception_ptr
    // means success.
    std::function<void(std::exception_ptr)> trayDone;
    std::string traySerial;
    // Delay in milliseconds and the function to run. Nothing here fires by itself; a test calls
    // the function, so no test waits for real time.
    std::vector<std::pair<std::int64_t, std::function<void()>>> timers;

    RootController::Ports ports() {
        // Builds a port that logs its name and the id, so "cancel" called with "a" leaves "cancel
        // a". `what` is captured by value because the returned lambda outlives this call.
        auto note = [this](std::string what) {
            return [this, what](const std::string& id) { calls.push_back(what + " " + id); };
        };
        return RootController::Ports{
            .markAllSeen = [this] { calls.push_back("seen"); },
            .markAllRead = [this] { calls.push_back("read"); },
            .watchDirectory = [this]() -> std::shared_ptr<void> {
                ++watches;
                ++liveWatches;
                // A shared_ptr built from nullptr with a deleter still has an owner count, so the
                // deleter runs when the last copy goes. Its get() is null, so testing the pointer
                // cannot tell whether a watch is held.
                return std::shared_ptr<void>(nullptr, [this](void*) { --liveWatches; });
            },
            .setWatched =
                [this](const std::set<std::string>& serials) {
                    watched = serials;
                    ++watchedTold;
                },
            .cancel = note("cancel"),
            .printAgain =
                [this](const std::string& id) {
                    calls.push_back("printAgain " + id);
                    return elsewhere;
                },
            .retry = note("retry"),
            .dismiss = note("dismiss"),
            .printLostSheets =
                [this](const std::string& id) {
                    calls.push_back("lost " + id);
                    return true;
                },
            .continueDuplex =
                [this](const std::string& id) {
                    calls.push_back("continue " + id);
                    return true;
                },
            .fromJob =
                [this](const std::string& id, RootController::Ports::PickDone done) {
                    calls.push_back("fromJob " + id);
                    // By default the answer arrives inside the fromJob call, before it returns;
                    // with pickLater it arrives after. The controller has to cope with both
                    // orders.
                    if (pickLater)
                        pickDone = std::move(done);
                    else
                        done(pick);
                },
            .trayOk =
                [this](const std::string& serial, std::function<void(std::exception_ptr)> done) {
                    traySerial = serial;
                    trayDone = std::move(done);
                },
            .pickLanguage = note("language"),
            .after = [this](std::int64_t ms,
                            std::function<void()> fn) { timers.emplace_back(ms, std::move(fn)); },
        };
    }
};

TEST(RootPanel, startPanelSetting) {
    // The match is exact, so a capital letter or a trailing space gives no panel. "lang" names a
    // real panel but is not accepted as a start panel.
    const struct {
        std::optional<std::string> setting;
        Panel panel;
    } rows[] = {{"jobs", Panel::jobs}, {"bell", Panel::bell}, {"lang", Panel::none},
                {"Jobs", Panel::none}, {"", Panel::none},     {std::nullopt, Panel::none},
                {"jobs ", Panel::none}};
    for (const auto& row : rows)
        EXPECT_EQ(startPanel(row.setting), row.panel) << row.setting.value_or("(none)");
}

TEST(RootPanel, tabsOutsideTheKnownOnesShowAbout) {
    // 1LL << 40 has only zeros in its low 32 bits: cut to an int before the range check it would
    // become 0 and pick the first screen instead of 3.
    const std::pair<long long, int> rows[] = {{0, 0}, {1, 1},  {2, 2},        {3, 3},
                                              {7, 3}, {-1, 3}, {1LL << 40, 3}};
    for (const auto& [tab, screen] : rows)
        EXPECT_EQ(RootController::screenOf(tab), screen) << tab;
}

TEST(RootController, theBellOpenAtStartIsSeenWhenTheViewAppearsAndOnEveryRev) {
    Shell shell;
    Fake fake;
    RootController c(shell, fake.ports(), Panel::bell);
    // Constructing with the bell open calls no port; the notices count as seen only once the view
    // has appeared.
    EXPECT_TRUE(fake.calls.empty());
    c.appeared();
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"seen"}));
    c.revChanged();
    EXPECT_EQ(fake.calls.size(), 2U);
    c.open(Panel::none);
    c.revChanged();
    // open(Panel::none) added "read", and the revChanged after it added nothing because the bell
    // was closed by then.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"seen", "seen", "read"}));
}

TEST(RootController, buttonsToggleTheirPanelAndLeavingTheBellMarksRead) {
    Shell shell;
    Fake fake;
    RootController c(shell, fake.ports());
    int changes = 0;
    c.changed = [&] { ++changes; };
    c.toggle(Panel::jobs);
    EXPECT_EQ(c.panel(), Panel::jobs);
    c.toggle(Panel::jobs);
    EXPECT_EQ(c.panel(), Panel::none);

    c.openJobs("job-7"); // from a notice: the jobs panel with that job revealed
    EXPECT_EQ(c.panel(), Panel::jobs);
    EXPECT_EQ(c.reveal(), "job-7");
    c.toggle(Panel::bell); // switches panels and clears the reveal
    EXPECT_EQ(c.panel(), Panel::bell);
    EXPECT_EQ(c.reveal(), std::nullopt);
    // One entry only: opening and closing the jobs panel before this touched no notices.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"seen"}));
    c.toggle(Panel::lang); // closing the notices by opening another panel marks them read
    EXPECT_EQ(c.panel(), Panel::lang);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"seen", "read"}));
    c.pickLanguage("th");
    EXPECT_EQ(c.panel(), Panel::none);
    EXPECT_EQ(fake.calls.back(), "language th");
    // Six calls above changed the panel: two jobs toggles, openJobs, the bell, the language panel
    // and pickLanguage. The bound is a minimum, so one change may notify more than once.
    EXPECT_GE(changes, 6);
}

TEST(RootController, oneDirectoryWatchExactlyWhileTheJobsPanelIsOpen) {
    Shell shell;
    Fake fake;
    {
        // The inner scope destroys the controller while the Fake is still alive, so the last check
        // can see the token released.
        RootController c(shell, fake.ports(), Panel::jobs);
        c.appeared();
        EXPECT_EQ(fake.watches, 1);
        c.appeared();
        c.open(Panel::jobs);
        c.openJobs("x");
        // Counting starts as well as live tokens also catches a watch that is dropped and started
        // again, which would leave liveWatches at 1.
        EXPECT_EQ(fake.watches, 1);
        EXPECT_EQ(fake.liveWatches, 1);
        c.open(Panel::bell);
        EXPECT_FALSE(c.directoryWatched());
        EXPECT_EQ(fake.liveWatches, 0);
        c.toggle(Panel::jobs);
        EXPECT_EQ(fake.watches, 2);
        EXPECT_EQ(fake.liveWatches, 1);
    }
    EXPECT_EQ(fake.liveWatches, 0) << "the watch ends with the view";
}

TEST(RootController, watchedSerialsOnlyWhileTheJobsPanelIsSeen) {
    Shell shell;
    Fake fake;
    RootController c(shell, fake.ports());
    const std::vector<std::string> groups{"A1B2C3D4E5F6", "B1B2C3D4E5F6"};
    c.viewChanged(groups, true, true);
    EXPECT_EQ(fake.watchedTold, 0) << "no panel: nothing to tell";
    c.open(Panel::jobs);
    c.viewChanged(groups, true, true);
    // The key joins the serials with commas.
    EXPECT_EQ(c.watchedKey(), "A1B2C3D4E5F6,B1B2C3D4E5F6");
    EXPECT_EQ(fake.watched, (std::set<std::string>{"A1B2C3D4E5F6", "B1B2C3D4E5F6"}));
    c.viewChanged(groups, true, true);
    EXPECT_EQ(fake.watchedTold, 1) << "told only on a change";
    // Both flags have to be true. Each row ends by restoring them, so the next one starts from two
    // watched serials and its empty set must come from its own call.
    const struct { bool active, visible; } away[] = {{false, true}, {true, false}, {false, false}};
    for (const auto& row : away) {
        c.viewChanged(groups, row.active, row.visible);
        EXPECT_TRUE(fake.watched.empty()) << row.active << row.visible;
        c.viewChanged(groups, true, true);
        EXPECT_EQ(fake.watched.size(), 2U);
    }
    c.open(Panel::none);
    c.viewChanged(groups, true, true);
    EXPECT_TRUE(fake.watched.empty());
    c.open(Panel::jobs);
    c.viewChanged({"", "C1B2C3D4E5F6"}, true, true); // empty pieces dropped
    // The new set replaces the old one whole: the two serials of `groups` are gone too.
    EXPECT_EQ(fake.watched, (std::set<std::string>{"C1B2C3D4E5F6"}));
}

TEST(RootController, firmwareViewStaysWhileItsUpdateRuns) {
    Shell shell;
    Fake fake;
    RootController c(shell, fake.ports());
    // The rows run in order on one controller, and each depends on the state left by the one
    // before. The view shows if it is required, or if it was already shown and an update runs.
    // Rows three and six both pass {false, true}: row three stays shown after row two, while row
    // six stays hidden because row five ended the view.
    const struct {
        std::optional<bool> required;
        bool running;
        bool shown;
    } steps[] = {
        {std::nullopt, true, false},                        // running, never shown: not brought up
        {true, false, true},                                // required
        {false, true, true},                                // no longer required, its update runs: stays
        {std::nullopt, true, true},  {false, false, false}, // the update ended
        {false, true, false},                               // another update alone does not bring it back
        {true, true, true},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(c.forceView(step.required, step.running), step.shown)
            << step.required.value_or(false) << step.running;
        EXPECT_EQ(c.fwShown(), step.shown);
    }
}

TEST(RootController, printAgainElsewhereOpensThePrintWindowOrRetries) {
    Shell shell;
    Fake fake;
    RootController c(shell, fake.ports());
    c.open(Panel::jobs);

    fake.elsewhere = false; // queued again on its own printer
    c.printAgain("j1");
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"printAgain j1"}));
    EXPECT_EQ(c.panel(), Panel::jobs);

    fake.elsewhere = true; // no pick: retried
    fake.calls.clear();
    c.printAgain("j2");
    // The null pick is answered inside fromJob, and the retry follows it in the same call.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"printAgain j2", "fromJob j2", "retry j2"}));
    EXPECT_EQ(c.panel(), Panel::none);

    auto pick = std::make_shared<FilePick>();
    fake.pick = pick;
    // Starts away from the status tab, so that the 0 checked below proves a switch.
    shell.tab.set(2);
    fake.calls.clear();
    c.printAgain("j3"); // a pick: the status tab, then the pick
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"printAgain j3", "fromJob j3"}));
    EXPECT_EQ(shell.tab.get(), 0);
    EXPECT_EQ(shell.filePick.get(), pick);

    int fronted = 0;
    shell.frontPrintWindow = [&] { ++fronted; };
    fake.calls.clear();
    // The pick from j3 is still in the shell, so this ask stops before fromJob.
    c.printAgain("j4"); // a print window is open: only brought forward
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"printAgain j4"}));
    EXPECT_EQ(fronted, 1);
    EXPECT_EQ(shell.filePick.get(), pick);
}

// The pick of a job's document is made away from the main actor: its answer comes later, a second
// ask meanwhile makes no second pick, a file picked meanwhile keeps its window, and an answer
// after the controller is gone does nothing.
TEST(RootController, printElsewhereWaitsForThePickMadeOffTheMainActor) {
    Shell shell;
    Fake fake;
    fake.elsewhere = true;
    fake.pickLater = true;
    // Held by pointer so the test can destroy the controller while an answer is still outstanding.
    auto c = std::make_unique<RootController>(shell, fake.ports());
    shell.tab.set(1);
    c->printAgain("j1");
    c->printAgain("j1");
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"printAgain j1", "fromJob j1", "printAgain j1"}));
    EXPECT_EQ(shell.tab.get(), 1) << "nothing changes before the pick is made";
    auto pick = std::make_shared<FilePick>();
    // The exchange empties the slot before the callback runs, so the same answer cannot be given
    // twice and a new ask can fill the slot.
    std::exchange(fake.pickDone, {})(pick);
    EXPECT_EQ(shell.tab.get(), 0);
    EXPECT_EQ(shell.filePick.get(), pick);

    // Without clearing the pick, the next ask would only bring the open window forward and never
    // reach fromJob.
    shell.filePick.set(nullptr);
    fake.calls.clear();
    c->printAgain("j2");
    auto other = std::make_shared<FilePick>();
    shell.filePick.set(other); // a file picked in the tray meanwhile
    int fronted = 0;
    shell.frontPrintWindow = [&] { ++fronted; };
    std::exchange(fake.pickDone, {})(std::make_shared<FilePick>());
    EXPECT_EQ(shell.filePick.get(), other);
    EXPECT_EQ(fronted, 1);

    shell.filePick.set(nullptr);
    fake.calls.clear();
    c->printAgain("j3");
    // Takes the callback out so it can run after the controller is gone; it must then touch
    // neither the controller nor the shell's pick.
    auto late = std::exchange(fake.pickDone, {});
    c.reset();
    late(std::make_shared<FilePick>());
    EXPECT_EQ(shell.filePick.get(), nullptr);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"printAgain j3", "fromJob j3"}));
}

TEST(RootController, jobActionsReachTheDriver) {
    Shell shell;
    Fake fake;
    RootController c(shell, fake.ports());
    c.cancel("a");
    c.dismiss("b");
    c.reprint("c");
    c.continueDuplex("d");
    // reprint arrives at the printLostSheets port, which logs "lost".
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"cancel a", "dismiss b", "lost c", "continue d"}));
}

TEST(RootController, aFailedTrayReportIsLoggedAndShownForFiveSeconds) {
    Shell shell;
    Fake fake;
    RootController c(shell, fake.ports());
    test::LogCapture log;
    c.trayOk("A1B2C3D4E5F6");
    EXPECT_EQ(fake.traySerial, "A1B2C3D4E5F6");
    fake.trayDone(nullptr); // accepted: nothing shown
    EXPECT_FALSE(c.trayFailed());
    EXPECT_TRUE(fake.timers.empty());

    c.trayOk("A1B2C3D4E5F6");
    fake.trayDone(std::make_exception_ptr(std::runtime_error("the printer closed the session\n")));
    EXPECT_TRUE(c.trayFailed());
    ASSERT_EQ(fake.timers.size(), 1U);
    EXPECT_EQ(fake.timers[0].first, RootController::trayFailedMs);
    // The newline in the error text is written as a backslash and an n, which keeps the log entry
    // on one line.
    EXPECT_TRUE(log.mentions("W tray gate: the printer closed the session\\n"));

    c.trayOk("A1B2C3D4E5F6"); // a second failure before the first line went: its own 5 s
    fake.trayDone(std::make_exception_ptr(std::runtime_error("again")));
    // The first failure's timer runs while the second failure is showing and must not clear it;
    // only timers[1], set by the second failure, may.
    fake.timers[0].second();
    EXPECT_TRUE(c.trayFailed());
    fake.timers[1].second();
    EXPECT_FALSE(c.trayFailed());
}

TEST(RootController, aTrayAnswerAfterTheViewWentIsOnlyLogged) {
    Shell shell;
    Fake fake;
    auto c = std::make_unique<RootController>(shell, fake.ports());
    c->trayOk("S");
    // The view goes before the printer answers, so the stored callback must still log without
    // using the controller, and sets no timer.
    c.reset();
    test::LogCapture log;
    fake.trayDone(std::make_exception_ptr(std::runtime_error("late")));
    EXPECT_TRUE(fake.timers.empty());
    EXPECT_TRUE(log.mentions("tray gate: late"));
}

} // namespace
} // namespace vantrel
