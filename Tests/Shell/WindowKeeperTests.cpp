// The window keeper against a window of the test's own and a clock the test steps: which events
// raise the window and how, that each raises it once, the hide after printing, the pointer
// memory and closing with and without a tray.
#include "Shell/WindowKeeper.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

class FakeWindow final : public ShellWindow {
public:
    WindowPlace place() const override {
        if (!made || !visible)
            return WindowPlace::tray;
        return minimisedNow ? WindowPlace::taskbar : WindowPlace::shown;
    }
    void showPassive() override {
        made = visible = true;
        minimisedNow = false;
        ++passive;
    }
    void showActive() override {
        made = visible = true;
        minimisedNow = false;
        focused = true;
        ++active;
    }
    void hide() override { visible = focused = false; }
    void minimise() override { minimisedNow = true; }
    ScreenPoint pointer() const override { return at; }
    bool contains(ScreenPoint p) const override { return p.x >= 100 && p.x < 860 && p.y >= 100 && p.y < 720; }

    bool made = false, visible = false, minimisedNow = false, focused = false;
    int passive = 0, active = 0;
    ScreenPoint at{0, 0};
};

struct Fixture {
    Shell shell;
    FakeWindow window;
    std::int64_t now = 1'000'000;
    bool showOnPrint = true;
    bool jobsActive = false;
    bool tray = true;
    bool fast = false;
    int refreshes = 0;
    int personChecks = 0; // the checks made when a person opens the window
    WindowKeeper keeper{shell, window,
                        WindowKeeper::Hooks{
                            .nowMs = [this] { return now; },
                            .showWindowOnPrint = [this] { return showOnPrint; },
                            .jobsActive = [this] { return jobsActive; },
                            .pollFast = [this](bool f) { fast = f; },
                            .refresh = [this] { ++refreshes; },
                            .openedByPerson = [this] { ++personChecks; },
                            .trayAvailable = [this] { return tray; },
                            .jobsChanged = nullptr,
                        }};

    void job(JobRecord& record, JobState state, std::string messageKey = {}, bool flipping = false) {
        record.setState(state);
        record.setMessageKey(std::move(messageKey));
        record.setFlipping(flipping);
        keeper.jobChanged(record);
    }
    // Ticks every 250 ms for `ms`.
    void run(std::int64_t ms) {
        for (std::int64_t t = 0; t < ms; t += 250) {
            now += 250;
            keeper.tick();
        }
    }
};

struct Step {
    JobState state;
    const char* messageKey;
    bool flipping;
    int passive; // shows so far
    int active;
};

struct Story {
    const char* name;
    bool showOnPrint;
    std::vector<Step> steps;
};

} // namespace

// Each event raises the window once; keys of a printed or canceled job are forgotten, a failed
// job's stay. Between steps the user hides the window again, so every new raise is counted.
TEST(WindowKeeper, eventsRaiseTheWindowOncePerKey) {
    using enum JobState;
    const std::vector<Story> stories = {
        {"printed job, then printed again",
         true,
         {{queued, "", false, 0, 0},
          {rendering, "", false, 1, 0},
          {sending, "", false, 1, 0},
          {printing, "", false, 1, 0},
          {printed, "", false, 1, 0},
          {rendering, "", false, 2, 0}}},
        {"held twice raises actively once",
         true,
         {{rendering, "", false, 1, 0},
          {held, "", false, 1, 1},
          {printing, "", false, 1, 1},
          {held, "", false, 1, 1}}},
        {"failed keeps its keys: a retry does not raise at its start",
         true,
         {{rendering, "", false, 1, 0},
          {failed, "", false, 1, 1},
          {rendering, "", false, 1, 1},
          {failed, "", false, 1, 1}}},
        {"canceled forgets: the same id raises again",
         true,
         {{rendering, "", false, 1, 0}, {canceled, "", false, 1, 0}, {sending, "", false, 2, 0}}},
        {"setting off: starts never raise, a hold does",
         false,
         {{rendering, "", false, 0, 0}, {sending, "", false, 0, 0}, {held, "", false, 0, 1}}},
        {"turning the stack and the firmware wait need a person",
         true,
         {{queued, "job.fwneeded", false, 0, 1},
          {queued, "job.fwneeded", false, 0, 1},
          {printing, "", true, 0, 2},
          {printing, "", true, 0, 2}}},
    };
    for (const auto& story : stories) {
        SCOPED_TRACE(story.name);
        Fixture f;
        f.showOnPrint = story.showOnPrint;
        JobRecord record("2026-12-16T10:00:00.000Z-abcdef", "report.pdf", 0);
        for (const auto& step : story.steps) {
            f.job(record, step.state, step.messageKey, step.flipping);
            EXPECT_EQ(f.window.passive, step.passive) << toString(step.state);
            EXPECT_EQ(f.window.active, step.active) << toString(step.state);
            f.keeper.closeRequested();
        }
    }
}

TEST(WindowKeeper, aJobStartingWhileShownLeavesTheTabAndHeldSwitchesToStatus) {
    Fixture f;
    f.keeper.openByPerson(2);
    EXPECT_TRUE(f.window.focused);
    EXPECT_EQ(f.shell.tab.get(), 2);
    EXPECT_TRUE(f.shell.visible.get());
    EXPECT_TRUE(f.fast);
    EXPECT_EQ(f.refreshes, 1);
    JobRecord record("a", "a.pdf", 0);
    f.job(record, JobState::rendering);
    EXPECT_EQ(f.window.passive, 0);
    EXPECT_EQ(f.shell.tab.get(), 2);
    f.job(record, JobState::held);
    EXPECT_EQ(f.window.active, 2);
    EXPECT_EQ(f.shell.tab.get(), 0);
}

TEST(WindowKeeper, firmwareKeyPerPrinterAndVersion) {
    Fixture f;
    const std::vector<std::tuple<std::string, std::string, int>> table = {{"a1b2c3d4e5f6", "2.1.0", 1},
                                                                          {"A1B2C3D4E5F6", "2.1.0", 1},
                                                                          {"A1B2C3D4E5F6", "2.2.0", 2},
                                                                          {"0000000000AA", "2.2.0", 3}};
    for (const auto& [serial, version, raises] : table) {
        f.keeper.firmwareForced(serial, version);
        EXPECT_EQ(f.window.active, raises) << serial << " " << version;
        f.keeper.closeRequested();
    }
    EXPECT_TRUE(f.keeper.raisedFor().contains("fw:A1B2C3D4E5F6|2.1.0"));
}

// A required firmware update raises the window as print work that needs a person does: the app
// owns the window (it is no touch), and the checks of a person's opening (an app update's
// install among them) do not run; a person's opening is both.
TEST(WindowKeeper, aRequiredFirmwareUpdateRaisesTheWindowAsTheAppNotAsAPerson) {
    Fixture f;
    f.keeper.firmwareForced("A1B2C3D4E5F6", "2.1.0");
    EXPECT_EQ(f.window.active, 1);
    EXPECT_EQ(f.shell.tab.get(), 0);
    EXPECT_TRUE(f.keeper.policy().driverOwned());
    EXPECT_EQ(f.personChecks, 0);

    f.keeper.openByPerson(std::nullopt);
    EXPECT_FALSE(f.keeper.policy().driverOwned());
    EXPECT_EQ(f.personChecks, 1);
}

// A window the app raised goes back 2 s after printing is done, counting down in whole seconds;
// the pointer resting where it was when the window came up does not hold it, a moved one does.
TEST(WindowKeeper, hidesAfterPrintingUnlessThePointerMovedOverIt) {
    test::LogCapture log;
    Fixture f;
    f.window.at = {400, 400}; // the window will come up under the pointer
    JobRecord record("a", "a.pdf", 0);
    f.jobsActive = true;
    f.job(record, JobState::rendering);
    ASSERT_EQ(f.window.place(), WindowPlace::shown);
    ASSERT_TRUE(f.keeper.popCursor());
    f.run(5000);
    EXPECT_EQ(f.window.place(), WindowPlace::shown) << "a job is active";
    EXPECT_EQ(f.shell.autoHide.get(), std::nullopt);

    f.jobsActive = false;
    f.job(record, JobState::printed);
    EXPECT_EQ(f.shell.autoHide.get(), std::optional<std::int64_t>(2));
    f.run(1250);
    EXPECT_EQ(f.shell.autoHide.get(), std::optional<std::int64_t>(1));
    f.run(1000);
    EXPECT_EQ(f.window.place(), WindowPlace::tray);
    EXPECT_FALSE(f.shell.visible.get());
    EXPECT_FALSE(f.fast);
    EXPECT_EQ(f.shell.autoHide.get(), std::nullopt);
    EXPECT_EQ(log.starting("I status window: closed to the menu bar").size(), 1u);

    // Again, but the pointer moves inside the window: it stays while the pointer is over it.
    JobRecord second("b", "b.pdf", 0);
    f.job(second, JobState::rendering);
    f.job(second, JobState::printed);
    f.window.at = {420, 410};
    EXPECT_TRUE(f.keeper.pointerOver());
    EXPECT_FALSE(f.keeper.popCursor()) << "seen once, the memory is cleared";
    f.run(10000);
    EXPECT_EQ(f.window.place(), WindowPlace::shown);
    f.window.at = {10, 10};
    f.run(2250);
    EXPECT_EQ(f.window.place(), WindowPlace::tray);
}

TEST(WindowKeeper, touchedOrOnAnotherTabOrFailedStaysUp) {
    for (const char* how : {"touched", "tab", "failed"}) {
        SCOPED_TRACE(how);
        Fixture f;
        JobRecord record("a", "a.pdf", 0);
        f.job(record, JobState::rendering);
        if (std::string(how) == "touched")
            f.keeper.touched();
        if (std::string(how) == "tab")
            f.shell.tab.set(1);
        f.job(record, std::string(how) == "failed" ? JobState::failed : JobState::printed);
        f.run(10000);
        EXPECT_EQ(f.window.place(), WindowPlace::shown);
    }
}

TEST(WindowKeeper, closingHidesWithATrayAndMinimisesWithout) {
    test::LogCapture log;
    for (bool tray : {true, false}) {
        Fixture f;
        f.tray = tray;
        f.keeper.openByPerson(std::nullopt);
        f.keeper.closeRequested();
        EXPECT_FALSE(f.shell.visible.get());
        EXPECT_EQ(f.window.place(), tray ? WindowPlace::tray : WindowPlace::taskbar);
        EXPECT_EQ(f.fast, !tray) << "a minimised window keeps polling fast";
        f.keeper.closeRequested();
    }
    EXPECT_EQ(log.starting("W status window: no tray").size(), 1u) << "told once per keeper";
}
