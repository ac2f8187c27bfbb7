// The settings screen's print-queue card against a private cupsd: no queue is missing, the old
// "KEL_VANTREL_WIFI" is an update due, "KEL_VANTREL" made by the package's script is installed; the
// install button runs the real queue script through a stand-in for pkexec (which asks a person)
// and the result shows; a dismissed password prompt shows nothing and the state is read again; a
// queue changed by hand to take unauthenticated jobs is an update due.
#include "Backend/PrivateCups.h"
#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Screens/SettingsScreen.h"
#include "ScreensFixture.h"

#include <QLabel>
#include <QTest>
#include <sys/stat.h>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::test;

struct SettingsQueue : ScreensFixture {
    PrivateCups cups;
    TempDir work;
    fs::path pkexec = work / "pkexec";
    std::vector<std::pair<std::string, std::string>> alerts;
    std::unique_ptr<SettingsScreen> screen;

    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "a private cupsd that runs backends as lp needs root";
        ScreensFixture::SetUp();
        ASSERT_TRUE(cups.start()) << cups.errorLog();
        setenv("CUPS_SERVER", cups.host().c_str(), 1); // NOLINT(concurrency-mt-unsafe): alone in its process
        passOn();
    }
    void TearDown() override {
        screen.reset();
        if (driver)
            ScreensFixture::TearDown();
    }

    // The stand-in for pkexec: runs the command as it is, or says the prompt was dismissed.
    void passOn() { writeStandIn("exec \"$@\"\n"); }
    void dismiss() {
        writeStandIn("echo 'Error executing command as another user: Request dismissed'\nexit 126\n");
    }
    void writeStandIn(const std::string& body) {
        std::ofstream(pkexec) << "#!/bin/sh\n" << body;
        ::chmod(pkexec.c_str(), 0755);
    }

    PrinterSetup setup() {
        PrinterSetup::Programs programs;
        programs.script = (work / "queues.sh").string();
        fs::copy_file(VANTREL_QUEUE_SCRIPT, programs.script, fs::copy_options::overwrite_existing);
        fs::copy_file(VANTREL_QUEUE_PPD, work / "kel-vantrel.ppd", fs::copy_options::overwrite_existing);
        ::chmod(programs.script.c_str(), 0755);
        programs.pkexec = pkexec.string();
        return PrinterSetup(programs);
    }

    void open() {
        SettingsScreen::Options options{setup(), [](QWidget*) { return true; },
                                        [this](QWidget*, const std::string& title, const std::string& text) {
                                            alerts.emplace_back(title, text);
                                        }};
        screen = std::make_unique<SettingsScreen>(driver->settingsFace(), options);
        screen->resize(720, 900);
        screen->show();
        ASSERT_TRUE(settle([&] { return screen->model().queuesOk.has_value(); }));
    }

    void expectCard(const char* key, Palette::Argb colour, const char* install, bool removable) {
        EXPECT_EQ(screen->queueStatus()->text().toStdString(), L10n::t(key));
        EXPECT_EQ(screen->queueStatus()->palette().color(QPalette::WindowText), Kel::colorFromHex(colour));
        EXPECT_EQ(screen->installButton()->text().toStdString(), L10n::t(install));
        EXPECT_EQ(screen->removeButton()->isEnabled(), removable);
    }
    void press(KelButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(screen->installButton()->isEnabled()) << "busy while the script runs";
        ASSERT_TRUE(settle([&] { return !screen->model().busy; }));
    }
};

TEST_F(SettingsQueue, MissingThenInstalledThroughTheScriptThenRemoved) {
    open();
    expectCard("settings.queue.missing", Palette::bad, "settings.install", false);
    EXPECT_TRUE(screen->installButton()->primary());

    dismiss();
    press(screen->installButton());
    EXPECT_TRUE(alerts.empty()) << "the user's cancel shows nothing";
    expectCard("settings.queue.missing", Palette::bad, "settings.install", false);

    passOn();
    press(screen->installButton());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], (std::pair<std::string, std::string>{"KEL VANTREL", L10n::t("setup.done")}));
    expectCard("settings.queue.ok", Palette::muted, "settings.install", true);
    EXPECT_EQ(cups.tool({"lpstat", "-p", "KEL_VANTREL"}).status, 0);

    press(screen->removeButton());
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1].second, L10n::t("setup.removed"));
    expectCard("settings.queue.missing", Palette::bad, "settings.install", false);
}

TEST_F(SettingsQueue, AnOldQueueIsAnUpdateDueThatTheScriptMerges) {
    cups.addQueue("KEL_VANTREL_WIFI", "vantrel:/wifi");
    open();
    expectCard("settings.queue.update", Palette::amberText, "settings.update", true);
    EXPECT_TRUE(screen->installButton()->primary());
    press(screen->installButton());
    ASSERT_EQ(alerts.size(), 1u);
    expectCard("settings.queue.ok", Palette::muted, "settings.install", true);
    EXPECT_NE(cups.tool({"lpstat", "-p", "KEL_VANTREL_WIFI"}).status, 0) << "merged into one";
}

// The queue changed by hand to take jobs without an authenticated user (so anyone could name
// another user) is an update due; the script sets the policy again.
TEST_F(SettingsQueue, AQueueWithoutTheAuthenticatedPolicyIsAnUpdateDue) {
    open();
    press(screen->installButton());
    expectCard("settings.queue.ok", Palette::muted, "settings.install", true);
    ASSERT_EQ(cups.tool({"lpadmin", "-p", "KEL_VANTREL", "-o", "printer-op-policy=default"}).status, 0);
    screen.reset();
    alerts.clear();
    open();
    expectCard("settings.queue.update", Palette::amberText, "settings.update", true);
    press(screen->installButton());
    expectCard("settings.queue.ok", Palette::muted, "settings.install", true);
    EXPECT_EQ(cups.attribute("KEL_VANTREL", "printer-op-policy"), "authenticated");
}

TEST_F(SettingsQueue, AMissingScriptIsTheFailureShown) {
    open();
    fs::remove(work / "queues.sh");
    press(screen->installButton());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, L10n::t("setup.failed"));
    EXPECT_NE(alerts[0].second.find("queues.sh"), std::string::npos) << alerts[0].second;
}

} // namespace
} // namespace vantrel
