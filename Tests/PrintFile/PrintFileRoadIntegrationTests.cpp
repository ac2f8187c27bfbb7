// From the picked file to the printer: intake, the window's model with its preview, the choice
// handed to the real driver, a real print job to the printer emulator. What the stage showed is
// what the emulator decoded; the pick's copies go with the job.
#include "Driver/Driver.h"
#include "PrintFile/FilePicker.h"
#include "PrintFile/PrintFileModel.h"
#include "Runtime/MainActor.h"
#include "Runtime/RunLoop.h"
#include "Support/EmulatorOnLoopback.h"
#include "Support/PrinterEmulator.h"
#include "Support/TempDir.h"
#include "Support/TestKey.h"
#include "TestPdf.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// The driver as the window's host, with the emulator as the one printer listed (the test's
// driver sweeps nothing).
class EmulatorHost final : public PrintFileHost {
public:
    EmulatorHost(Driver& driver, BoardInfo board)
        : driver_(driver), base_(driverHost(driver)), board_(std::move(board)) {}
    std::vector<PrinterDirectory::Entry> printTargets() override {
        return {{board_.serial, board_, false, "Emulator"}};
    }
    PrintSettings printSettings() override { return base_->printSettings(); }
    std::string chosenSerial() override { return base_->chosenSerial(); }
    std::optional<BoardInfo> usbBoard() override { return base_->usbBoard(); }
    std::shared_ptr<void> watch() override { return std::make_shared<int>(0); }
    void lookOutside() override {}
    bool sweeping() override { return false; }
    void saveDefaultPrintOptions(const JobPrintOptions& options) override {
        driver_.saveDefaultPrintOptions(options);
    }

private:
    Driver& driver_;
    std::shared_ptr<PrintFileHost> base_;
    BoardInfo board_;
};

struct RoadFixture : ::testing::Test {
    test::TempDir dir;
    test::PrinterEmulator::Options emulatorOptions = [] {
        test::useTestKey();
        test::PrinterEmulator::Options o;
        o.key = test::testKey();
        return o;
    }();
    test::PrinterEmulator printer{emulatorOptions};
    int port = printer.listen("127.0.0.1");
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(dir / "defaults.json");
    std::unique_ptr<Driver> driver;

    void SetUp() override {
        MainActor::install(loop);
        defaults->set("printerSerial", emulatorOptions.serial);
        Driver::Options options;
        options.home = dir / "home";
        options.defaults = defaults;
        options.installLog = false;
        options.hooks.resolve = [board = test::emulatorBoard(emulatorOptions)](const std::string&) {
            return std::optional<BoardInfo>(board);
        };
        options.hooks.connectTo = test::emulatorLinks(port);
        options.hooks.interfaces = [] { return std::vector<NetInterface>{}; };
        driver = std::make_unique<Driver>(std::move(options));
    }
    void TearDown() override {
        driver.reset();
        loop->runUntilIdle();
        MainActor::install(nullptr);
    }
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        loop->runUntil([&] { return done() || std::chrono::steady_clock::now() > deadline; });
        return done();
    }
};

} // namespace

TEST_F(RoadFixture, APdfWithPageTwoLeftOutPrintsTwiceAsTheStageShowedIt) {
    const fs::path pdf = dir / "bands.pdf";
    auto pages = test::threeBandPages();
    pages[0].content += "\n0 g 100 200 150 150 re f";
    test::writePdf(pdf, pages);
    const FilePick pick = FilePicker::ready({pdf}, dir / "home", 1);
    ASSERT_FALSE(pick.error);

    PrintFileModel model(pick, std::make_shared<EmulatorHost>(*driver, test::emulatorBoard(emulatorOptions)));
    model.start();
    ASSERT_TRUE(runUntil([&] { return model.worker().big(0) != nullptr; }));
    const auto stage = model.worker().big(0);
    model.togglePage(1);
    model.typedCopies("2");
    const auto choice = model.choice();
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->pages, (std::vector<std::int64_t>{0, 2}));
    ASSERT_TRUE(driver->printFile(pick, *choice));
    const auto job = driver->jobs().back();
    ASSERT_TRUE(runUntil([&] { return job->isTerminal() && !driver->isRunning(job->id()); }));
    EXPECT_EQ(job->state(), JobState::printed) << job->message();
    model.close();
    EXPECT_TRUE(fs::is_empty(*pick.dir)) << "the job took the copy over";

    const auto received = printer.pages();
    ASSERT_EQ(received.size(), 4u) << "pages 1 and 3, twice";
    const auto& page = received[0];
    ASSERT_TRUE(page.ok());

    // Block by block, the stage's darkness against the share of dots that landed there. The band's
    // first dot lies at the printable left and top edge, less the printer's shift.
    const PlacementSettings placement = AppSettings(defaults).printSettings().placement;
    const auto bandLeft =
        static_cast<std::int64_t>(std::lround((placement.printableLeftMm - placement.shiftXMm) / 25.4 * 600));
    const auto bandTop =
        static_cast<std::int64_t>(std::lround((placement.printableTopMm - placement.shiftYMm) / 25.4 * 600));
    // Each picture pixel is one f x f cell of the sheet at 600 dpi.
    const auto f = static_cast<std::int64_t>(std::ceil(841.89 / 72 * 600 / PreviewWorker::bigHeight));
    double worst = 0;
    for (std::int64_t by = 0; by + 8 <= stage->height; by += 8) {
        for (std::int64_t bx = 0; bx + 8 <= stage->width; bx += 8) {
            double shown = 0;
            for (std::int64_t y = by; y < by + 8; ++y)
                for (std::int64_t x = bx; x < bx + 8; ++x)
                    shown += (255 - stage->at(x, y)) / 255.0;
            shown /= 64;
            std::int64_t dots = 0;
            for (std::int64_t y = by * f; y < (by + 8) * f; ++y) {
                for (std::int64_t x = bx * f; x < (bx + 8) * f; ++x) {
                    const auto dx = static_cast<int>(x - bandLeft), dy = static_cast<int>(y - bandTop);
                    dots += dx >= 0 && dy >= 0 && dx < page.width && dy < page.rows && page.black(dx, dy);
                }
            }
            const double printed = static_cast<double>(dots) / static_cast<double>(64 * f * f);
            worst = std::max(worst, std::abs(shown - printed));
        }
    }
    RecordProperty("worst_block_difference", std::to_string(worst));
    EXPECT_LT(worst, 0.02) << "the stage and the printed page differ in some 8 x 8 block by " << worst;
}

TEST_F(RoadFixture, QueuingNothingLeavesThePickAndAReprintKeepsItsFiles) {
    const fs::path pdf = dir / "one.pdf";
    test::writePdf(pdf, {{}});
    FilePick pick = FilePicker::ready({pdf}, dir / "home", 2);
    ASSERT_FALSE(pick.error);
    PrintChoice none;
    EXPECT_FALSE(driver->printFile(pick, none)) << "no printer: nothing queued";
    EXPECT_TRUE(fs::exists(pick.files.front())) << "the copy stays for another try";
    FilePicker::discard(pick, FilePicker::folder(dir / "home"));
    EXPECT_FALSE(fs::exists(*pick.dir));
}
