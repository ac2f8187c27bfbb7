// scripts/run.sh itself, run in a copy of the project whose build and set-up steps are stand-ins:
// its help and what it says of a command line it refuses, the scratch folder of the screens form,
// the printer the tray form chooses, and the earlier pages the tray form keeps until it prints.
#include "Status/BoardInfo.h"
#include "Support/PrinterEmulator.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

std::string contentOf(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A project tree holding the real run.sh and stand-ins for what it builds and runs.
struct RunScript : ::testing::Test {
    test::TempDir dir;
    fs::path root = dir / "project";
    fs::path bin = dir / "bin";
    fs::path tmp = dir / "tmp";

    void SetUp() override {
        fs::create_directories(root / "scripts");
        fs::create_directories(root / "build/release/Tools");
        fs::create_directories(root / "build/release/App");
        fs::create_directories(bin);
        fs::create_directories(tmp);
        fs::copy_file(fs::path(VANTREL_SOURCE_DIR) / "scripts/run.sh", root / "scripts/run.sh");
        script(root / "scripts/setup.sh", "exit 0\n");
        std::ofstream(root / "build/release/CMakeCache.txt") << "";
        script(bin / "cmake", "exit 0\n"); // the build is done already
    }
    static void script(const fs::path& file, const std::string& body) {
        std::ofstream(file) << "#!/bin/sh\n" << body;
        ::chmod(file.c_str(), 0755);
    }
    test::ProgramResult run(const std::vector<std::string>& args, std::vector<std::string> environment = {}) {
        std::vector<std::string> argv{"bash", (root / "scripts/run.sh").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        environment.push_back("PATH=" + bin.string() + ":/usr/bin:/bin");
        environment.push_back("TMPDIR=" + tmp.string());
        return test::runProgram(argv, environment);
    }
};

} // namespace

TEST_F(RunScript, HelpPrintsTheUsageAndABadOptionToo) {
    const auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Installs what is needed", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("scripts/run.sh --screens [DIR]"), std::string::npos);
    EXPECT_EQ(help.out.find("set -"), std::string::npos) << "no line of code: " << help.out;
    EXPECT_EQ(help.out.find('#'), std::string::npos) << help.out;

    // A refused command line says what is wrong with it, then shows the usage.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--colour"}, "unknown option --colour"},
        {{"report.pdf", "-x"}, "unknown option -x"},
        {{"--out"}, "--out needs a folder"},
        {{"--print-file"}, "--print-file needs a file"},
    };
    for (const auto& [args, why] : refused) {
        const auto bad = run(args);
        EXPECT_EQ(bad.status, 2) << why;
        EXPECT_EQ(bad.err, "run.sh: " + why + "\n" + help.out);
        EXPECT_EQ(bad.out, "");
    }
}

// The renderer keeps scratch files in the temporary folder while it runs: they go with the run.
TEST_F(RunScript, TheScreensFormLeavesNothingInTheTemporaryFolder) {
    script(root / "build/release/Tools/vantrel-screens",
           "mkdir -p \"$1\" \"${TMPDIR:-/tmp}/vantrel-screens-print-$$\"\n"
           "echo page >\"${TMPDIR:-/tmp}/vantrel-screens-print-$$/page.pdf\"\n"
           "echo \"${TMPDIR:-/tmp}\" >\"$1/scratch\"\n");
    const auto screens = run({"--screens", (dir / "shots").string()});
    ASSERT_EQ(screens.status, 0) << screens.err;
    const fs::path scratch =
        contentOf(dir / "shots/scratch").substr(0, contentOf(dir / "shots/scratch").find('\n'));
    EXPECT_EQ(fs::path(scratch).parent_path(), tmp) << "a folder of its own in the temporary folder";
    EXPECT_FALSE(fs::exists(scratch));
    EXPECT_TRUE(fs::is_empty(tmp));
}

// The tray form chooses the emulator by the serial it reports, the one the headless form prints
// to (a serial the app's look on the network takes), and hands the app the emulator's ports.
TEST_F(RunScript, TheTrayFormChoosesTheEmulatorsOwnSerial) {
    fs::create_symlink(VANTREL_EMULATOR_PROGRAM, root / "build/release/Tools/vantrel-printer-emulator");
    const fs::path seen = dir / "seen";
    script(root / "build/release/App/kel-vantrel",
           "cp \"$XDG_CONFIG_HOME/kel-vantrel/defaults.json\" \"" + (seen / "defaults.json").string() +
               "\"\ncp \"$VANTREL_CONFIG\" \"" + (seen / "config.json").string() + "\"\n");
    fs::create_directories(seen);
    const auto tray = run({}, {"DISPLAY=:0"});
    ASSERT_EQ(tray.status, 0) << tray.out << tray.err;
    const std::string defaults = contentOf(seen / "defaults.json");
    const std::string serial = test::runSerial;
    BoardInfo looks;
    looks.serial = serial;
    looks.firmware = "2.4.1";
    EXPECT_TRUE(looks.looksLikeVantrel()) << "the app's look on the network takes it";
    EXPECT_NE(defaults.find("\"printerSerial\": \"" + serial + "\""), std::string::npos) << defaults;
    EXPECT_NE(tray.out.find("printer emulator " + serial + " on 127.0.0.1:"), std::string::npos) << tray.out;
    const std::string config = contentOf(seen / "config.json");
    EXPECT_NE(config.find("\"printerPort\": "), std::string::npos) << config;
    EXPECT_EQ(config.find("\"printerPort\": 9120"), std::string::npos) << "a free port: " << config;
}

// The tray form leaves the pages of an earlier run (the FILE form's) where they are until the
// emulator prints a page of its own; that page then replaces them all, while the app still runs.
// The emulator here is a stand-in that prints one page once the app asks for it.
TEST_F(RunScript, TheTrayFormKeepsTheEarlierPagesUntilItPrintsItsOwn) {
    const fs::path pages = root / "build/run/pages";
    const fs::path asked = dir / "asked";
    script(root / "build/release/Tools/vantrel-printer-emulator",
           "while [ \"$1\" != --out ]; do shift; done\n"
           "out=\"$2\"\n"
           "echo 'printer A1B2C3D4E5F6 (level 5) on 127.0.0.1:40001'\n"
           "echo 'GET /api/info on 127.0.0.1:40002'\n"
           "while [ ! -e \"" +
               asked.string() +
               "\" ]; do sleep 0.05; done\n"
               "echo new >\"$out/page-1.png\"\n"
               "echo \"page 1: $out/page-1.png\"\n"
               "exec sleep 60\n");
    // The app notes what it finds at its start; asked to print, it waits (20 s at most) for its
    // page to show among the pages and notes them then.
    script(root / "build/release/App/kel-vantrel",
           "pages=\"" + pages.string() +
               "\"\n"
               "ls \"$pages\" >\"" +
               (dir / "at-start").string() +
               "\"\n"
               "[ -n \"${PRINT_ONE:-}\" ] || exit 0\n"
               "touch \"" +
               asked.string() +
               "\"\n"
               "for _ in $(seq 400); do\n"
               "  [ ! -e \"$pages/page-2.png\" ] && grep -qs new \"$pages/page-1.png\" && break\n"
               "  sleep 0.05\n"
               "done\n"
               "ls \"$pages\" >\"" +
               (dir / "once-printed").string() + "\"\n");
    fs::create_directories(pages);
    for (const char* name : {"page-1.png", "page-2.png", "page-3.png"})
        std::ofstream(pages / name) << "earlier";

    const auto idle = run({}, {"DISPLAY=:0"});
    ASSERT_EQ(idle.status, 0) << idle.out << idle.err;
    EXPECT_EQ(contentOf(dir / "at-start"), "page-1.png\npage-2.png\npage-3.png\n");
    EXPECT_EQ(contentOf(pages / "page-2.png"), "earlier") << "a run that printed nothing keeps them";
    EXPECT_EQ(contentOf(pages / "page-1.png"), "earlier");

    const auto printing = run({}, {"DISPLAY=:0", "PRINT_ONE=1"});
    ASSERT_EQ(printing.status, 0) << printing.out << printing.err;
    EXPECT_EQ(contentOf(dir / "at-start"), "page-1.png\npage-2.png\npage-3.png\n") << "kept at the start";
    EXPECT_EQ(contentOf(dir / "once-printed"), "page-1.png\n") << "replaced while the app runs";
    EXPECT_EQ(contentOf(pages / "page-1.png"), "new\n");
    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(pages))
        after.push_back(entry.path().filename().string());
    EXPECT_EQ(after, std::vector<std::string>{"page-1.png"});
}
