// What the driver's intake does when the disk is full, after a crash and beside a second
// driver: a document that cannot be filed, or a job whose record cannot be stored, is
// refused with everything where it was; documents of a hand-over that a crash broke off
// leave the incoming folder at the next start; one driver at a time uses an app folder.
#include "Driver/Driver.h"
#include "Driver/FilePick.h"
#include "Driver/PrintChoice.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/MainActor.h"
#include "Runtime/ManualClock.h"
#include "Runtime/RunLoop.h"
#include "Support/FileSizeLimit.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"
#include "TestPdf.h"
#include "TestSerials.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

using vantrel::test::serialA;
using vantrel::test::serialB;

// A run that ends at once with its job failed, two sheets to print again.
class FailingRun final : public JobRun {
public:
    void run(const std::shared_ptr<JobRecord>& job, const std::shared_ptr<PageSource>&,
             const std::function<void()>& changed) override {
        job->setState(JobState::failed);
        job->setMessageKey("job.failed");
        job->setReprint(std::vector<std::int64_t>{1, 2});
        job->setFinished(Clock::current()->wallMs());
        changed();
    }
    void cancel() override {}
    bool continueDuplex() override { return false; }
};

std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file below `folder` with its content.
std::map<fs::path, std::string> filesBelow(const fs::path& folder) {
    std::map<fs::path, std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::end(it);
         it.increment(error)) {
        if (it->is_regular_file())
            files[it->path()] = contentOf(it->path());
    }
    return files;
}

struct IntakeFixture : ::testing::Test {
    test::TempDir dir;
    fs::path home = dir / "home";
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(0, 1'700'000'000'000);
    ClockOverride clockOverride{clock};
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(dir / "defaults.json");
    std::unique_ptr<Driver> driver;

    void SetUp() override { MainActor::install(loop); }
    void TearDown() override {
        driver.reset();
        loop->runUntilIdle();
        MainActor::install(nullptr);
    }

    std::unique_ptr<Driver> make() {
        Driver::Options options;
        options.home = home;
        options.defaults = defaults;
        options.clock = clock;
        options.installLog = false; // the tests' LogCapture keeps the lines
        options.hooks.makeRun = [](const std::shared_ptr<JobRecord>&, const std::string&,
                                   const std::string&) { return std::make_shared<FailingRun>(); };
        options.hooks.cableSerials = [] { return std::vector<std::string>{}; };
        return std::make_unique<Driver>(std::move(options));
    }
    // Two pages of 20 KB each: larger than the job history ever grows here.
    static fs::path pdf(const fs::path& file) {
        fs::create_directories(file.parent_path());
        test::writePdf(file,
                       std::vector<test::PdfPage>(2, test::PdfPage(595.28, 841.89, std::string(20000, ' '))));
        return file;
    }
    // A picked document as the print-a-file window hands it over.
    FilePick picked(const std::string& name, int files) {
        FilePick pick;
        pick.name = name;
        pick.dir = FilePicker::folder(home) / ("picked-" + name);
        for (int i = 0; i < files; ++i)
            pick.files.push_back(pdf(*pick.dir / (std::to_string(i) + ".pdf")).string());
        pick.pages = 2;
        return pick;
    }
};

} // namespace

TEST_F(IntakeFixture, ADocumentOrRecordThatCannotBeStoredLeavesEverythingWhereItWas) {
    test::LogCapture log;
    driver = make();
    // A job that failed with sheets to print again; then the disk is full.
    auto failed = std::make_shared<JobRecord>("failed", "failed", clock->wallMs());
    ASSERT_TRUE(driver->enqueue(failed,
                                JobDoc(std::string(JobDoc::pdf), {pdf(dir / "in" / "f.pdf").string()}),
                                std::string(serialA), false));
    loop->runUntil([&] { return failed->isTerminal() && !driver->isRunning("failed"); });
    loop->runUntilIdle();
    ASSERT_EQ(failed->state(), JobState::failed);

    struct Row {
        const char* name;
        std::function<void()> queue;    // fails, the way its caller sees it
        std::vector<std::string> owned; // the caller's files, which must stay as they were
        std::string line;               // the error logged
    };
    const fs::path spooled = pdf(driver->incomingDir() / "wifi-1-ABC.pdf");
    const FilePick one = picked("one", 2), two = picked("two", 1), word = picked("word", 1);
    const fs::path layout = pdf(dir / "layout.pdf");
    auto choice = [](const std::vector<std::pair<std::string, std::string>>& printers,
                     const std::optional<fs::path>& office = std::nullopt) {
        PrintChoice c;
        for (const auto& [serial, route] : printers)
            c.printers.push_back({serial, route});
        c.officePdf = office;
        return c;
    };
    const Row rows[] = {
        {"a spooled document: moved, its record cannot be stored",
         [&] {
             EXPECT_THROW(
                 driver->take({SpoolWire::Route::wifi, "Spooled", "ann", 1, "3", 10, {}, {}}, spooled),
                 StoreError);
         },
         {spooled.string()},
         ": cannot store the job - not queued: cannot write "},
        {"print a file to one printer: the picked files moved",
         [&] {
             EXPECT_FALSE(driver->printFile(one, choice({{serialA, "wifi"}})));
         },
         one.files, ": cannot store the job - not queued: cannot write "},
        {"print a file to two printers: copies",
         [&] {
             EXPECT_FALSE(driver->printFile(two, choice({{serialA, "wifi"}, {serialB, "usb"}})));
         },
         two.files, ": cannot store the document - not queued: cannot copy "},
        {"an Office document's layout: a copy",
         [&] {
             EXPECT_FALSE(driver->printFile(word, choice({{serialA, "wifi"}}, layout)));
         },
         {word.files[0], layout.string()},
         ": cannot store the document - not queued: cannot copy "},
        {"the lost sheets of a failed job: copies", [&] { EXPECT_FALSE(driver->printLostSheets("failed")); },
         failed->doc()->files, ": cannot store the document - not queued: cannot copy "},
    };
    const fs::path history = home / "jobs.jsonl";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::map<std::string, std::string> owned;
        for (const auto& file : row.owned)
            owned[file] = contentOf(file);
        const auto stored = contentOf(history);
        const auto filed = filesBelow(driver->jobDir());
        const auto errors = log.starting("E job ").size();
        {
            // Room for the first bytes of a record or a copy, not for a whole one.
            test::FileSizeLimit full(stored.size() + 10);
            row.queue();
        }
        for (const auto& [file, content] : owned)
            EXPECT_TRUE(contentOf(file) == content) << file << " is where it was, whole";
        EXPECT_EQ(contentOf(history), stored) << "no half-written record";
        EXPECT_EQ(filesBelow(driver->jobDir()), filed) << "no half-written copy";
        EXPECT_EQ(driver->jobs().size(), 1u);
        const auto lines = log.starting("E job ");
        ASSERT_GT(lines.size(), errors);
        EXPECT_NE(lines.back().find(row.line), std::string::npos) << lines.back();
    }
    EXPECT_EQ(failed->state(), JobState::failed) << "its sheets were not printed again";
    for (const auto* pick : {&one, &two, &word})
        EXPECT_TRUE(fs::exists(*pick->dir)) << "a pick that printed nowhere is kept";

    // With room again the same hand-overs go through.
    ASSERT_TRUE(driver->take({SpoolWire::Route::wifi, "Spooled", "ann", 1, "3", 10, {}, {}}, spooled));
    loop->runUntilIdle(); // a spooled job is published once the backend has its answer
    EXPECT_TRUE(driver->printFile(two, choice({{serialA, "wifi"}, {serialB, "usb"}})));
    EXPECT_FALSE(fs::exists(*two.dir));
    EXPECT_TRUE(driver->printLostSheets("failed"));
    EXPECT_EQ(driver->jobs().size(), 5u);
}

TEST_F(IntakeFixture, StartUpClearsTheIncomingFolderOfDocumentsNoJobNames) {
    const fs::path incoming = home / "incoming";
    // An unfinished job whose document lies in the incoming folder (as an older version filed it).
    JobRecord job("kept", "kept", clock->wallMs());
    job.setDoc(JobDoc(std::string(JobDoc::pdf), {pdf(incoming / "wifi-1-NAMED.pdf").string()}));
    std::ofstream(home / "jobs.jsonl") << JobStore::line(job) << "\n";
    // A crash broke off two hand-overs: one before its answer, one half-way.
    pdf(incoming / "wifi-2-LEFT.pdf");
    std::ofstream(incoming / "usb-3-HALF.pdf") << "%PDF-1.4 cut";
    fs::create_directories(incoming / "folder");
    test::LogCapture log;
    driver = make();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(incoming))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"folder", "wifi-1-NAMED.pdf"}));
    EXPECT_TRUE(
        log.mentions("I jobs: removed 2 document(s) of an unfinished hand-over from the incoming folder"));
}

TEST_F(IntakeFixture, OneDriverAtATimeUsesAnAppFolder) {
    driver = make();
    const fs::path left = pdf(home / "incoming" / "wifi-1-LEFT.pdf");
    const auto before = filesBelow(home);
    try {
        make();
        ADD_FAILURE() << "a second driver started on the same folder";
    } catch (const FolderInUseError& error) {
        EXPECT_EQ(std::string(error.what()), home.string() + " is in use by another running copy of the app");
    }
    EXPECT_EQ(filesBelow(home), before) << "the second driver touched nothing";

    // The first goes on; once it has gone, the next one starts.
    auto job = std::make_shared<JobRecord>("first", "first", clock->wallMs());
    ASSERT_TRUE(driver->enqueue(job, JobDoc(std::string(JobDoc::pdf), {pdf(dir / "in" / "a.pdf").string()}),
                                std::string(serialA), false));
    driver.reset();
    loop->runUntilIdle();
    driver = make();
    EXPECT_TRUE(driver->store().get("first"));
    EXPECT_FALSE(fs::exists(left));
}

TEST(DriverJobIds, AreUtcMillisecondsAndRandomHex) {
    const std::string id = Driver::newJobId(1767225600123); // 2026-01-01 00:00:00.123 UTC
    ASSERT_EQ(id.size(), 24u);
    EXPECT_EQ(id.substr(0, 18), "20260101000000123-");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 18), std::string::npos) << id;
    EXPECT_EQ(Driver::newJobId(-1).substr(0, 18), "19691231235959999-");
}
