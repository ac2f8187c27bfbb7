// "Print elsewhere" over the real driver: the print-a-file pick of a finished job's kept document
// is made on a thread of its own and comes back on the main actor (Qt's loop), never at once;
// an unknown job or a document that is gone gives none.
#include "Driver/Driver.h"
#include "Driver/TestPdf.h"
#include "Runtime/MainActor.h"
#include "Shell/PrintFileSetup.h"
#include "Shell/QtExecutor.h"
#include "Support/TempDir.h"

#include <QCoreApplication>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// Turns Qt's loop on the calling thread until `done` holds or 30 seconds pass. Work queued for
// that loop runs only while events are processed, so a plain sleep would never see an answer
// arrive.
bool until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

} // namespace

TEST(PrintElsewhere, TheJobsPickIsMadeOffTheMainActorAndComesBackOnIt) {
    MainActor::install(std::make_shared<QtExecutor>());
    test::TempDir dir;
    Driver::Options options;
    options.home = dir / "home";
    options.defaults = std::make_shared<Defaults>(dir / "defaults.json");
    options.installLog = false;
    options.hooks.resolve = [](const std::string&) { return std::optional<BoardInfo>(); };
    options.hooks.interfaces = [] { return std::vector<NetInterface>{}; };
    auto driver = std::make_unique<Driver>(std::move(options));

    const fs::path kept = dir / "kept.pdf";
    test::writePdf(kept, test::threeBandPages());
    auto job = std::make_shared<JobRecord>("20261216T100000000-abcdef", "Report", 0);
    // The record holds the path of the document, so removing the file later leaves the job known
    // but its document gone.
    job->setDoc(JobDoc("pdf", {kept.string()}));
    driver->store().update(job);

    struct Answer {
        bool came = false;
        bool onMain = false;
        std::shared_ptr<const FilePick> pick;
    };
    // The callback writes through a reference, so each Answer must outlive its request. `came`
    // tells an answer without a pick from no answer yet, as `pick` is null in both.
    const auto ask = [&](const std::string& id, Answer& answer) {
        PrintFileSetup::fromJob(*driver, id, [&answer](std::shared_ptr<const FilePick> pick) {
            answer.came = true;
            answer.onMain = MainActor::isCurrent();
            answer.pick = std::move(pick);
        });
    };
    Answer found, unknown;
    ask(job->id(), found);
    ask("no-such-job", unknown);
    // No events have been processed since the request, so `came` could be true here only if the
    // callback had run inside `fromJob`.
    EXPECT_FALSE(found.came) << "never answered at once";
    ASSERT_TRUE(until([&] { return found.came && unknown.came; }));
    EXPECT_TRUE(found.onMain);
    ASSERT_TRUE(found.pick);
    EXPECT_EQ(found.pick->pages, 3);
    EXPECT_EQ(found.pick->name, "Report");
    // Compares pointers: the pick must carry the very record put in the store, not an equal copy.
    EXPECT_EQ(found.pick->again, job);
    EXPECT_FALSE(unknown.pick);

    fs::remove(kept);
    Answer gone;
    ask(job->id(), gone);
    ASSERT_TRUE(until([&] { return gone.came; }));
    EXPECT_FALSE(gone.pick) << "the document is gone";

    // The driver goes while the executor is still installed; one more turn of the loop then runs
    // what its end may have queued.
    driver.reset();
    QCoreApplication::processEvents();
    MainActor::install(nullptr);
}
