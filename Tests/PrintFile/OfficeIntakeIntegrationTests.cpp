// Word and Excel intake against LibreOffice's stand-in (Tools/soffice-stub), with the main
// actor's clock in the test's hand: the preparing window shows only once a layout has run for
// 400 ms, its Cancel stops the layout and answers nothing, and a document that cannot be used
// leaves no work folder behind.
#include "PrintFile/FilePicker.h"
#include "Runtime/MainActor.h"
#include "Runtime/ManualClock.h"
#include "Runtime/RunLoop.h"
#include "Support/LoopWait.h"
#include "Support/TempDir.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

struct OfficeIntakeFixture : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(0, 1'700'000'000'000);
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    std::unique_ptr<OfficeConverter> converter;
    int shown = 0;
    int closedWindows = 0;
    std::function<void()> cancel;

    void SetUp() override {
        MainActor::install(loop);
        const fs::path wrapper = dir / "soffice";
        std::ofstream(wrapper) << "#!/bin/sh\nexec '" VANTREL_SOFFICE_STUB "' \"$@\"\n";
        fs::permissions(wrapper, fs::perms::owner_all);
        OfficeConverter::Settings settings;
        settings.cacheDir = dir / "cache";
        settings.libreOffice = wrapper.string();
        fs::create_directories(profile());
        std::ofstream(profile() / "kel-warm") << "2026-01-01T00:00:00Z";
        // The braces in {id} are literal text in the file. The first test's script refers to this
        // answer as result=writer.
        std::ofstream(profile() / "writer") << "id={id}\nok\nkind=writer\npages=1\n";
        std::ofstream(dir / "Report.docx") << "word";
        converter = std::make_unique<OfficeConverter>(settings);
    }
    // The converter goes first, then the loop runs whatever that left queued, and only then is the
    // main actor taken away.
    void TearDown() override {
        converter.reset();
        loop->runUntilIdle();
        MainActor::install(nullptr);
    }
    fs::path profile() const { return dir / "cache/libreoffice-profile"; }
    void script(const std::string& lines) { std::ofstream(profile() / "stub-script") << lines; }
    // `converter` is passed as a plain pointer: the fixture keeps ownership and must outlive the
    // intake. The function returned by `showPreparing` is what closes the window, so calls to it
    // are counted.
    FilePicker::Prepare prepare() {
        FilePicker::Prepare out;
        out.converter = converter.get();
        out.showPreparing = [this](const std::string& name,
                                   std::function<void()> stop) -> std::function<void()> {
            EXPECT_EQ(name, "Report.docx");
            ++shown;
            cancel = std::move(stop);
            return [this] { ++closedWindows; };
        };
        return out;
    }
    bool runUntil(const std::function<bool()>& done) {
        return test::runUntil(*loop, done, std::chrono::seconds(60));
    }
    // Uses the error-code form of the iterator, so a convert folder that was never made counts as
    // 0 instead of throwing.
    std::size_t workFolders() const {
        std::size_t n = 0;
        std::error_code error;
        for (auto it = fs::directory_iterator(converter->convertDir(), error); !error && it != fs::end(it);
             ++it)
            ++n;
        return n;
    }
};

} // namespace

TEST_F(OfficeIntakeFixture, AQuickLayoutShowsNoWindowAndAnUnusablePdfIsRefusedWithoutItsFolder) {
    script("pdf result=writer"); // the stand-in's PDF has no page MuPDF can count
    // A separate flag is needed because an empty pick is also a valid answer.
    bool answered = false;
    std::optional<FilePick> pick;
    FilePicker::pickFiles({dir / "Report.docx"}, dir / "home", prepare(), [&](std::optional<FilePick> p) {
        answered = true;
        pick = std::move(p);
    });
    ASSERT_TRUE(runUntil([&] { return answered; }));
    EXPECT_EQ(shown, 0) << "the layout ended before 400 ms had passed on the main actor's clock";
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->error, std::optional<std::string>("file.office.failed"));
    EXPECT_FALSE(pick->office);
    EXPECT_EQ(workFolders(), 0u) << "a refused pick owns no work folder";
}

TEST_F(OfficeIntakeFixture, ThePreparingWindowShowsAfter400MsAndItsCancelAnswersNothing) {
    // This layout does not end by itself, so only Cancel can bring the answer awaited below.
    script("hang");
    bool answered = false;
    std::optional<FilePick> pick;
    FilePicker::pickFiles({dir / "Report.docx"}, dir / "home", prepare(), [&](std::optional<FilePick> p) {
        answered = true;
        pick = std::move(p);
    });
    // Lets the intake start and set its timer at time 0. Then 399 ms must show nothing, and one
    // more makes exactly 400.
    loop->runUntilIdle();
    clock->advance(399);
    loop->runUntilIdle();
    EXPECT_EQ(shown, 0);
    clock->advance(1);
    loop->runUntilIdle();
    // Has to be an ASSERT: without a window `cancel` is empty, and calling an empty std::function
    // throws.
    ASSERT_EQ(shown, 1);
    EXPECT_EQ(workFolders(), 1u);
    cancel();
    ASSERT_TRUE(runUntil([&] { return answered; }));
    EXPECT_FALSE(pick) << "a cancelled preparation answers nothing";
    EXPECT_EQ(closedWindows, 1);
    EXPECT_EQ(workFolders(), 0u) << "the session was disposed of";
}
