// What a start asks for: the first window by launch kind, "startTab" and the chosen printer; --help
// and --version answered by the program itself, with or without a running copy; the login item
// written only by the installed copy, never over the user's own file and never half (a failing
// fsync put in front of the C library's).
#include "Driver/AppFolders.h"
#include "Driver/AppVersion.h"
#include "Shell/Launch.h"
#include "Shell/SingleCopy.h"
#include "Support/FailingSync.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"
#include "Support/UnsetVariables.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

using namespace vantrel;
namespace fs = std::filesystem;

using vantrel::test::failSync;

TEST(Launch, firstWindowByLaunchKindStartTabAndPrinter) {
    struct Row {
        std::vector<std::string> args;
        std::optional<std::string> startTab;
        std::string serial;
        std::optional<long long> tab;
    };
    const std::string serial = "A1B2C3D4E5F6";
    const std::vector<Row> rows = {
        {{}, std::nullopt, "", 1},
        {{}, std::nullopt, serial, 0},
        {{"--tray"}, std::nullopt, serial, std::nullopt},
        {{"--autostart"}, std::nullopt, "", std::nullopt},
        {{"--autostart", "--installed"}, std::nullopt, "", 1},
        {{"--installed"}, std::nullopt, serial, 0},
        {{"--tray"}, "2", serial, 2},
        {{"--autostart"}, "2", "", 2},
        {{}, "+3", serial, 3},
        {{}, "-1", serial, -1},
        {{}, "7", serial, 7},
        {{}, "9223372036854775807", serial, 9223372036854775807LL},
        {{}, "9223372036854775808", serial, 0},
        {{}, "abc", serial, 0},
        {{}, "", "", 1},
        {{}, "2 ", serial, 0},
        {{}, "+", serial, 0},
        {{"--tray"}, "x", serial, std::nullopt},
    };
    for (const auto& row : rows) {
        const Launch launch = Launch::parse(row.args);
        EXPECT_EQ(firstWindowTab(row.startTab, launch, row.serial), row.tab)
            << (row.args.empty() ? "" : row.args[0]) << " startTab=" << row.startTab.value_or("(none)")
            << " serial=" << row.serial;
    }
}

TEST(Launch, linksAreTheArgumentsThatAreNotFlags) {
    const Launch launch =
        Launch::parse({"--tray", "brindle://invite#abc", "--installed", "--after-update", "https://x"});
    EXPECT_TRUE(launch.tray);
    EXPECT_TRUE(launch.installed);
    EXPECT_TRUE(launch.afterUpdate);
    EXPECT_FALSE(Launch::parse({"--tray"}).afterUpdate);
    EXPECT_FALSE(launch.atLogin());
    EXPECT_EQ(launch.links, (std::vector<std::string>{"brindle://invite#abc", "https://x"}));
}

TEST(Launch, helpAndVersionAreAskedForWhereverTheyStand) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"--tray", "-h"}, {"x", "--help"}})
        EXPECT_TRUE(Launch::parse(args).help) << args.back();
    EXPECT_TRUE(Launch::parse({"--tray", "--version"}).version);
    EXPECT_FALSE(Launch::parse({"--tray", "--version"}).help);
    EXPECT_TRUE(Launch::parse({"--version"}).links.empty());
    EXPECT_FALSE(Launch::parse({"--tray"}).help || Launch::parse({"--tray"}).version);
    EXPECT_EQ(Launch::usage().rfind("Usage: kel-vantrel ", 0), 0u);
    for (const char* option :
         {"--tray", "--autostart", "--installed", "--after-update", "--help", "--version"})
        EXPECT_NE(Launch::usage().find(std::string(" ") + option + " "), std::string::npos) << option;
}

// The program itself prints the usage or the version and exits 0, whether another copy runs or
// not: it neither starts (its development configuration here would stop a start with an error)
// nor hands the option to the running copy.
TEST(Launch, theProgramPrintsItsHelpAndVersionWhetherACopyRunsOrNot) {
    test::TempDir dir;
    const fs::path runtime = dir / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    std::ofstream(dir / "config.json") << R"({"printerPort": "9120"})";
    const std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + runtime.string(),
                                               "HOME=" + dir.path().string(),
                                               "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                               "XDG_DATA_HOME=" + (dir / "data").string(),
                                               "XDG_CACHE_HOME=" + (dir / "cache").string(),
                                               "VANTREL_CONFIG=" + (dir / "config.json").string(),
                                               "QT_QPA_PLATFORM=offscreen"};
    const auto expectAnswers = [&](const char* when) {
        const auto help = test::runProgram({VANTREL_APP_PROGRAM, "--help"}, environment);
        EXPECT_EQ(help.status, 0) << when << ": " << help.err;
        EXPECT_EQ(help.out, Launch::usage()) << when;
        const auto version = test::runProgram({VANTREL_APP_PROGRAM, "--tray", "--version"}, environment);
        EXPECT_EQ(version.status, 0) << when << ": " << version.err;
        EXPECT_EQ(version.out, std::string("kel-vantrel ") + appVersion + "\n") << when;
    };

    expectAnswers("no copy runs");
    EXPECT_FALSE(fs::exists(runtime / SingleCopy::folderName)) << "it never claimed the single copy";

    // Another copy holds the single copy: it hears nothing (a forward is answered before the
    // forwarding copy exits).
    auto claim = SingleCopy::claim(runtime / SingleCopy::folderName, {});
    ASSERT_TRUE(claim.holder) << claim.error;
    std::mutex lock;
    std::vector<std::vector<std::string>> heard;
    claim.holder->listen([&](std::vector<std::string> args) {
        std::lock_guard guard(lock);
        heard.push_back(std::move(args));
    });
    expectAnswers("a copy runs");
    claim.holder.reset();
    std::lock_guard guard(lock);
    EXPECT_TRUE(heard.empty()) << heard.front().front();
}

TEST(Launch, loginItemOnlyFromTheInstalledCopyAndNeverRewritten) {
    test::LogCapture log;
    test::TempDir dir;
    const fs::path file = dir.path() / "config/autostart/kel-vantrel.desktop";
    using enum Autostart::Outcome;
    EXPECT_EQ(Autostart::registerItem("/home/me/build/kel-vantrel", file), notInstalled);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(Autostart::registerItem(Autostart::installedProgram, file), registered);
    std::ifstream in(file);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("\nExec=/opt/kel-vantrel/bin/kel-vantrel --autostart\n"), std::string::npos);
    EXPECT_NE(text.find("\nTryExec=/opt/kel-vantrel/bin/kel-vantrel\n"), std::string::npos)
        << "skipped by the desktop once the package is removed";
    EXPECT_EQ(log.starting("I login item: registered").size(), 1u);

    // The user switched it off in the file: it stays as it is.
    std::ofstream(file) << "[Desktop Entry]\nHidden=true\n";
    EXPECT_EQ(Autostart::registerItem(Autostart::installedProgram, file), present);
    std::ifstream again(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "[Desktop Entry]\nHidden=true\n");

    // A folder that cannot be made (a file stands in its way): one line, nothing else.
    const fs::path blocked = dir.path() / "plain";
    std::ofstream(blocked) << "x";
    EXPECT_EQ(Autostart::registerItem(Autostart::installedProgram, blocked / "autostart/kel-vantrel.desktop"),
              failed);
    EXPECT_EQ(log.starting("W login item: ").size(), 1u);
}

// Without HOME the item is the user's home folder's from the password database; a file that is
// not absolute (no home at all) is never written relative to the current folder.
TEST(Launch, loginItemNeverLandsInTheCurrentFolder) {
    const fs::path file = [] {
        const test::UnsetVariables unset{"HOME", "XDG_CONFIG_HOME"};
        return Autostart::file();
    }();
    EXPECT_TRUE(file.empty() || file == AppFolders::userHome() / ".config/autostart/kel-vantrel.desktop")
        << file;

    test::LogCapture log;
    test::TempDir dir;
    const fs::path here = fs::current_path();
    fs::current_path(dir.path());
    using enum Autostart::Outcome;
    EXPECT_EQ(Autostart::registerItem(Autostart::installedProgram, {}), failed);
    EXPECT_EQ(Autostart::registerItem(Autostart::installedProgram, "autostart/kel-vantrel.desktop"), failed);
    fs::current_path(here);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ(log.starting("W login item: no folder for it").size(), 2u);
}

TEST(Launch, loginItemTakesItsNameOnlyOnceItIsOnDisk) {
    test::LogCapture log;
    test::TempDir dir;
    const fs::path folder = dir.path() / "autostart";
    const fs::path file = folder / "kel-vantrel.desktop";
    using enum Autostart::Outcome;
    // An item the disk did not take would stand, empty after a power cut, as the user's own.
    failSync = true;
    const auto outcome = Autostart::registerItem(Autostart::installedProgram, file);
    failSync = false;
    EXPECT_EQ(outcome, failed);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::is_empty(folder)) << "nothing half-written left behind";
    EXPECT_EQ(log.starting("W login item: Input/output error").size(), 1u);

    EXPECT_EQ(Autostart::registerItem(Autostart::installedProgram, file), registered);
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder))
        entries.push_back(entry.path());
    EXPECT_EQ(entries, std::vector<fs::path>{file});
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              Autostart::text(Autostart::installedProgram));
}
