// Queue checks and set-up with stand-in lpstat and pkexec programs (scripts that record their
// arguments), the script checks before elevating, and the program runner.
#include "Platform/PrinterSetup.h"
#include "Platform/SleepInhibitor.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

fs::path script(const fs::path& file, const std::string& body, int mode = 0755) {
    // The temporary stream closes the file at the end of this statement; Linux refuses to execute
    // a file still open for writing.
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    ::chmod(file.c_str(), static_cast<mode_t>(mode));
    return file;
}

std::string contents(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct SetupFixture : ::testing::Test {
    test::TempDir dir;
    PrinterSetup::Programs programs;

    void SetUp() override {
        programs.script = script(dir / "queues.sh", "exit 0", 0755).string();
        // The script belongs to whoever runs the tests, so root ownership can be demanded only
        // when that is root; otherwise each run() would be refused.
        programs.scriptOwnedByRoot = ::geteuid() == 0;
    }
    // lpoptions that lists `listing` as the options of every queue.
    void options(const std::string& listing) {
        // The listing goes through a file of its own, so its quotes and backslashes reach
        // PrinterSetup untouched by the shell.
        std::ofstream(dir / "listing") << listing;
        programs.lpoptions = script(dir / "lpoptions", "cat '" + (dir / "listing").string() + "'").string();
    }
    // lpstat that knows the given queues.
    void queues(const std::string& names) {
        // The queue asked for is the second argument. The loop leaves `names` unquoted, so the
        // shell splits it at blanks and one string can name several queues.
        programs.lpstat =
            script(dir / "lpstat",
                   "for q in " + names +
                       "; do [ \"$2\" = \"$q\" ] && exit 0; done\n"
                       "echo \"lpstat: Invalid destination name in list \\\"$2\\\"!\" >&2; exit 1")
                .string();
    }
    // pkexec that records its arguments, prints `output` and exits with `status`.
    void pkexec(int status, const std::string& output) {
        // `output` becomes a printf format in single quotes: a backslash and n turn into a line
        // feed, and it must hold no percent sign or single quote. Each run overwrites `argv`.
        programs.pkexec = script(dir / "pkexec", "echo \"$@\" > '" + (dir / "argv").string() + "'\nprintf '" +
                                                     output + "'\nexit " + std::to_string(status))
                              .string();
    }
};

} // namespace

TEST_F(SetupFixture, QueueChecks) {
    // 6291460 is 4194304 + 2097156. Below, 4194304 alone is up to date and 2097156 alone is not,
    // so 4194304 is the bit that counts.
    const std::string ours = "copies=1 device-uri=vantrel:/wifi printer-info='KEL VANTREL' printer-location "
                             "printer-make-and-model='KEL VANTREL' printer-state=3 printer-type=6291460";
    const std::string raw = "copies=1 device-uri=vantrel:/wifi printer-info='KEL VANTREL' "
                            "printer-make-and-model='Local Raw Printer' printer-state=3";
    struct Row {
        const char* queues;
        std::string options;
        bool installed, needsUpdate;
    };
    // Single quotes, double quotes and an escaped blank must all read as the same model, while the
    // model key inside the quoted printer-info value is only text and must not count.
    for (const Row& row : {
             // A queue under this other name counts as installed but needs an update; an unrelated
             // queue, as in the last row, is neither.
             Row{"KEL_VANTREL_USB", ours, true, true},
             Row{"KEL_VANTREL", ours, true, false},
             Row{"KEL_VANTREL", "printer-make-and-model=KEL\\ VANTREL printer-type=4194304", true, false},
             Row{"KEL_VANTREL", "printer-make-and-model=\"KEL VANTREL\" printer-type='6291460'", true, false},
             // Made or changed by hand: jobs of any named user taken (no authentication bit).
             Row{"KEL_VANTREL", "printer-make-and-model='KEL VANTREL' printer-type=2097156", true, true},
             Row{"KEL_VANTREL", "printer-make-and-model='KEL VANTREL'", true, true},
             Row{"KEL_VANTREL", "printer-make-and-model='KEL VANTREL' printer-type=-6291460", true, true},
             // A raw queue from earlier instructions, or one that names no model.
             Row{"KEL_VANTREL", raw, true, true},
             Row{"KEL_VANTREL", "printer-info='printer-make-and-model=KEL VANTREL'", true, true},
             Row{"KEL_VANTREL", "", true, true},
             Row{"KEL_VANTREL_WIFI KEL_VANTREL", ours, true, true},
             Row{"OTHER", ours, false, false},
         }) {
        SCOPED_TRACE(std::string(row.queues) + " / " + row.options);
        queues(row.queues);
        options(row.options);
        PrinterSetup setup(programs);
        EXPECT_EQ(setup.installed(), row.installed);
        EXPECT_EQ(setup.needsUpdate(), row.needsUpdate);
    }
}

TEST_F(SetupFixture, ScriptRunsThroughPkexecWithAnArgumentList) {
    struct Row {
        PrinterSetup::Action action;
        int status;
        const char* output;
        // No value means success, a value without text a dismissed prompt, and otherwise it is the
        // program's message with outer blanks and line feeds trimmed.
        std::optional<std::string> result;
        const char* line;
    };
    const Row rows[] = {
        {PrinterSetup::Action::install, 0, "", std::nullopt, "I setup: queues.sh install -> 0 "},
        {PrinterSetup::Action::uninstall, 126,
         "Error executing command as another user: Request dismissed\\n", std::string(),
         "I setup: queues.sh uninstall -> 126 Error executing command as another user: Request dismissed"},
        {PrinterSetup::Action::install, 1, "  lpadmin: Unable to create queue\\n\\n",
         "lpadmin: Unable to create queue",
         "I setup: queues.sh install -> 1 lpadmin: Unable to create queue"},
    };
    for (const auto& row : rows) {
        pkexec(row.status, row.output);
        test::LogCapture log;
        EXPECT_EQ(PrinterSetup(programs).run(row.action), row.result);
        EXPECT_EQ(contents(dir / "argv"), programs.script + " " + PrinterSetup::word(row.action) + "\n");
        EXPECT_EQ(log.lines(), std::vector<std::string>{row.line});
    }
}

TEST_F(SetupFixture, ScriptIsCheckedBeforeElevating) {
    // This pkexec would succeed, so a skipped check would show twice: no message returned, and an
    // `argv` file left behind.
    pkexec(0, "");
    auto missing = programs;
    missing.script = (dir / "nowhere.sh").string();
    EXPECT_EQ(PrinterSetup(missing).run(PrinterSetup::Action::install),
              missing.script + " is missing - install the KEL VANTREL package again");
    for (int mode : {0775, 0757}) {
        ::chmod(programs.script.c_str(), static_cast<mode_t>(mode));
        test::LogCapture log;
        EXPECT_EQ(PrinterSetup(programs).run(PrinterSetup::Action::install),
                  programs.script +
                      " can be changed by others than root - install the KEL VANTREL package again");
        EXPECT_TRUE(log.mentions("is not root's alone - not run"));
    }
    // Root's own files cannot play a foreign owner, so root skips this case. The mode returns to
    // 0755 first, which leaves ownership as the only reason to refuse.
    if (::geteuid() != 0) {
        ::chmod(programs.script.c_str(), 0755);
        auto strict = programs;
        strict.scriptOwnedByRoot = true;
        EXPECT_TRUE(PrinterSetup(strict).run(PrinterSetup::Action::install).has_value()) << "not root's";
    }
    EXPECT_FALSE(fs::exists(dir / "argv")) << "pkexec never ran";
}

TEST_F(SetupFixture, RunCollectsBothStreamsAndStartErrors) {
    // The lines must keep the order in which they were written, across both streams. Octal 377 is
    // the byte 0xFF, never valid UTF-8, and comes back as U+FFFD: EF BF BD.
    auto errors = script(dir / "errors", "echo 'to error' >&2; echo 'to out'; printf '\\377'; exit 3");
    auto result = PrinterSetup::run(errors.string(), {});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.output, "to error\nto out\n\xEF\xBF\xBD");

    // A newly written file has no execute permission, which stops even root from starting it; that
    // gives status -1 and the system's error text.
    std::ofstream(dir / "plain.txt") << "not a program";
    result = PrinterSetup::run((dir / "plain.txt").string(), {"-p"});
    EXPECT_EQ(result.status, -1);
    EXPECT_NE(result.output.find("Permission denied"), std::string::npos) << result.output;
}

// No system bus is a fact of the machine, not a fault: one line at I for the whole program
// (the driver's inhibitor and the firmware update's), and no warning. The bus is one no other
// test of the program names (the system bus may have been found missing before).
TEST(SleepInhibitor, WithoutABusPrintingGoesOnAndSaysSoOnce) {
    test::TempDir dir;
    const std::string bus = "unix:path=" + (dir / "no-bus").string();
    test::LogCapture log;
    SleepInhibitor inhibitor("printing", bus);
    SleepInhibitor update("printer firmware update", bus);
    update.begin();
    update.end();
    inhibitor.begin();
    inhibitor.begin();
    // Holders are counted although nothing is held: 2 here, then 1, 0 and still 0 after the three
    // end() calls.
    EXPECT_EQ(inhibitor.holders(), 2);
    EXPECT_FALSE(inhibitor.held());
    inhibitor.end();
    inhibitor.end();
    inhibitor.end(); // one too many changes nothing
    EXPECT_EQ(inhibitor.holders(), 0);
    inhibitor.begin();
    inhibitor.end();
    EXPECT_EQ(log.starting("I power: no system bus - idle sleep is not held off while work runs").size(), 1u);
    EXPECT_TRUE(log.starting("W ").empty());
}
