// The window model's print-a-file road with a picker and a print-a-file window of the test's own:
// one open panel at a time, a window per pick, what happens to the pick's private copy.
#include "Runtime/MainActor.h"
#include "Runtime/RunLoop.h"
#include "Shell/PrintHandOff.h"
#include "Support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

struct FakePrintWindow final : PrintWindow {
    explicit FakePrintWindow(int& fronts, int& starts) : fronts_(fronts), starts_(starts) {}
    void front() override { ++fronts_; }
    void start() override { ++starts_; }
    int& fronts_;
    int& starts_;
};

class ShellModel : public ::testing::Test {
protected:
    void SetUp() override { MainActor::install(loop); }
    void TearDown() override {
        loop->runUntilIdle();
        MainActor::install(nullptr);
    }

    // A pick with a private copy under the picked folder.
    FilePick pick(const std::string& name) {
        FilePick p;
        p.name = name;
        p.dir = picked / name;
        fs::create_directories(*p.dir);
        std::ofstream(*p.dir / "doc.pdf") << "%PDF";
        p.files = {(*p.dir / "doc.pdf").string()};
        return p;
    }

    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    test::TempDir home;
    fs::path picked = home / "picked";
    Shell shell;
    int windows = 0, fronts = 0, starts = 0;
    bool printAnswer = true;
    PrintHandOff::Print print;
    PrintHandOff::Closed closed;
    PrintHandOff handOff{shell,
                         PrintHandOff::Hooks{
                             .makeWindow =
                                 [this](const FilePick&, PrintHandOff::Print p, PrintHandOff::Closed c) {
                                     ++windows;
                                     print = std::move(p);
                                     closed = std::move(c);
                                     return std::make_unique<FakePrintWindow>(fronts, starts);
                                 },
                             .printFile = [this](const FilePick&, const PrintChoice&) { return printAnswer; },
                             .picked = picked,
                         }};
};

} // namespace

TEST_F(ShellModel, oneOpenPanelAtATimeAndACancelChangesNothing) {
    std::vector<std::function<void(std::optional<FilePick>)>> panels;
    shell.picker = [&](std::function<void(std::optional<FilePick>)> done) {
        panels.push_back(std::move(done));
    };
    shell.tab.set(2);
    shell.printFile();
    shell.printFile();
    ASSERT_EQ(panels.size(), 1u);
    panels[0](std::nullopt);
    EXPECT_EQ(shell.tab.get(), 2);
    EXPECT_FALSE(shell.filePick.get());
    EXPECT_EQ(windows, 0);

    shell.printFile();
    ASSERT_EQ(panels.size(), 2u);
    panels[1](pick("a"));
    EXPECT_EQ(shell.tab.get(), 0);
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(starts, 1);

    // With the window open: brought forward, no panel.
    shell.printFile();
    EXPECT_EQ(panels.size(), 2u);
    EXPECT_EQ(fronts, 2);
}

TEST_F(ShellModel, theCopyIsKeptForJobsAndWhileNothingWasQueuedAndRemovedOnCloseWithoutPrinting) {
    struct Row {
        const char* name;
        bool again;   // a finished job printed again: its files are never ours to remove
        bool queued;  // what the driver answers
        bool printed; // how the window closes
        bool kept;
    };
    const std::vector<Row> rows = {
        {"printed", false, true, true, true},
        {"closed without printing", false, true, false, false},
        {"nothing queued, then closed", false, false, false, false},
        {"reprint closed without printing", true, true, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FilePick p = pick(row.name);
        if (row.again)
            p.again = std::make_shared<JobRecord>("j", "j", 0);
        const fs::path folder = *p.dir;
        shell.filePick.set(std::make_shared<const FilePick>(p));
        ASSERT_TRUE(handOff.open());
        // A second pick while the window is open opens nothing.
        const int before = windows;
        shell.filePick.set(std::make_shared<const FilePick>(pick("other")));
        EXPECT_EQ(windows, before);

        printAnswer = row.queued;
        EXPECT_EQ(print(PrintChoice{}), row.queued);
        EXPECT_TRUE(fs::exists(folder)) << "the window stays open with the copy when nothing was queued";
        closed(row.printed);
        loop->runUntilIdle();
        EXPECT_FALSE(handOff.open());
        EXPECT_FALSE(shell.filePick.get());
        EXPECT_EQ(fs::exists(folder), row.kept);
    }
}
