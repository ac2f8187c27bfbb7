// From the picked file to the printer: intake, the window's model with its preview, the choice
// handed to the real driver, a real print job to the printer emulator. What the stage showed is
// what the emulator decoded; the pick's copies go with the job.
#include "Driver/Driver.h"
#include "Driver/PdfPageSource.h"
#include "EmulatorHost.h"
#include "ExpectedPage.h"
#include "PrintFile/FilePicker.h"
#include "PrintFile/PrintFileModel.h"
#include "PrintFile/PrintFileTexts.h"
#include "Runtime/MainActor.h"
#include "Runtime/RunLoop.h"
#include "Support/EmulatorDriver.h"
#include "Support/LoopWait.h"
#include "Support/TestProcess.h"
#include "Support/WholeFrame.h"
#include "TestPdf.h"
#include "Text/L10n.h"

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

struct RoadFixture : test::EmulatorDriverFixture {
    bool runUntil(const std::function<bool()>& done) {
        return test::runUntil(*loop, done, std::chrono::seconds(120));
    }
    // The window's way to the driver, whose printer is the emulator.
    std::shared_ptr<test::EmulatorHost> windowHost() const {
        return std::make_shared<test::EmulatorHost>(*driver, test::emulatorBoard(emulatorOptions));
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

    PrintFileModel model(pick, windowHost());
    model.start();
    ASSERT_TRUE(runUntil([&] { return model.worker().big(0) != nullptr; }));
    const auto stage = model.worker().big(0);
    model.togglePage(1);
    model.typedCopies("2");
    const auto choice = model.choice();
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->pages, (std::vector<std::int64_t>{0, 2}));
    ASSERT_TRUE(driver->printFile(pick, *choice));
    const auto job = finished(driver->jobs().back()->id());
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

// Twelve pictures of four kinds (PNG, JPEG, BMP, HEIF), upright and lying, printed on A5: twelve
// A5 sheets reach the printer, each with its dark picture on it.
TEST_F(RoadFixture, TwelveMixedPicturesPrintOnA5) {
    std::vector<fs::path> files;
    for (int i = 0; i < 12; ++i) {
        const bool lying = i % 3 == 1;
        QImage picture(lying ? 360 : 240, lying ? 240 : 360, QImage::Format_RGB32);
        picture.fill(Qt::white);
        for (int y = 20; y < picture.height() - 20; ++y)
            for (int x = 20; x < picture.width() - 20; ++x)
                picture.setPixel(x, y, qRgb(10, 10, 10));
        const fs::path base = dir / ("picture-" + std::to_string(i));
        switch (i % 4) {
        case 0:
            files.push_back(base.string() + ".png");
            ASSERT_TRUE(picture.save(QString::fromStdString(files.back().string())));
            break;
        case 1:
            files.push_back(base.string() + ".jpg");
            ASSERT_TRUE(picture.save(QString::fromStdString(files.back().string()), "JPEG", 90));
            break;
        case 2:
            files.push_back(base.string() + ".bmp");
            ASSERT_TRUE(picture.save(QString::fromStdString(files.back().string()), "BMP"));
            break;
        default: {
            const std::string png = base.string() + "-source.png";
            ASSERT_TRUE(picture.save(QString::fromStdString(png)));
            files.push_back(base.string() + ".heic");
            const auto encoded = test::runProgram({"heif-enc", "-q", "90", "-o", files.back().string(), png});
            ASSERT_EQ(encoded.status, 0) << encoded.err;
        }
        }
    }
    const FilePick pick = FilePicker::ready(files, dir / "home", 1);
    ASSERT_FALSE(pick.error) << *pick.error;
    EXPECT_EQ(pick.kind, "images");
    EXPECT_EQ(pick.pages, 12);

    PrintFileModel model(pick, windowHost());
    model.start();
    model.setPaper(Paper::a5);
    const auto choice = model.choice();
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->paper, Paper::a5);
    ASSERT_TRUE(driver->printFile(pick, *choice));
    const auto job = finished(driver->jobs().back()->id());
    EXPECT_EQ(job->state(), JobState::printed) << job->message();
    model.close();

    const auto received = printer.pages();
    ASSERT_EQ(received.size(), 12u);
    // A5 is 148 x 210 mm: at most 3496 x 4961 dots at 600 dpi (A4 would be 4961 wide).
    for (const auto& page : received) {
        SCOPED_TRACE(page.pageNo);
        ASSERT_TRUE(page.ok()) << page.fault;
        EXPECT_EQ(page.dpi, 600);
        EXPECT_LE(std::min(page.width, page.rows), 3496);
        EXPECT_GT(std::min(page.width, page.rows), 3000);
        EXPECT_LE(std::max(page.width, page.rows), 4961);
        EXPECT_GT(std::max(page.width, page.rows), 4200);
        EXPECT_GT(page.rowInk(0.5), 0.3) << "the dark picture across the middle";
    }
}

// With the paper as in the file, a page larger than every paper the printer takes is shrunk
// whole onto A4 or Letter and the window says so under the preview; A4 and Letter pages print
// as they always did, dot for dot.
TEST_F(RoadFixture, APageLargerThanEveryPaperPrintsWholeAndTheWindowSaysItIsShrunk) {
    L10n::shared().setLanguage("en", {});
    const auto framed = [](double w, double h) {
        const double inset = std::max(w, h) / 30;
        return test::PdfPage(w, h,
                             "0 G " + std::to_string(inset / 4) + " w " + std::to_string(inset) + " " +
                                 std::to_string(inset) + " " + std::to_string(w - 2 * inset) + " " +
                                 std::to_string(h - 2 * inset) + " re S");
    };
    const std::string shrunk =
        "This page is larger than any paper the printer takes - it is shrunk to fit on A4.";
    const struct {
        const char* name;
        test::PdfPage page;
        std::optional<std::string> note;
    } cases[] = {
        {"a3.pdf", framed(841.89, 1190.55), shrunk},     {"a2.pdf", framed(1190.55, 1683.78), shrunk},
        {"banner.pdf", framed(850.39, 8503.94), shrunk}, {"a4.pdf", framed(595.28, 841.89), std::nullopt},
        {"letter.pdf", framed(612, 792), std::nullopt},
    };
    const PrintSettings settings = AppSettings(defaults).printSettings();
    std::int64_t picked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pdf = dir / c.name;
        test::writePdf(pdf, {c.page});
        const FilePick pick = FilePicker::ready({pdf}, dir / "home", ++picked);
        ASSERT_FALSE(pick.error) << *pick.error;
        PrintFileModel model(pick, windowHost());
        model.start();
        EXPECT_EQ(model.paper.get(), std::nullopt) << "as in the file";
        ASSERT_TRUE(runUntil([&] { return model.worker().big(0) != nullptr; }));
        EXPECT_EQ(PrintFileTexts::shrinkNote(model), c.note);
        const auto choice = model.choice();
        ASSERT_TRUE(choice);
        const std::size_t before = printer.pages().size();
        const std::size_t jobs = driver->jobs().size();
        ASSERT_TRUE(driver->printFile(pick, *choice));
        ASSERT_EQ(driver->jobs().size(), jobs + 1);
        std::shared_ptr<JobRecord> job;
        for (const auto& each : driver->jobs()) {
            if (each->name() == pick.name)
                job = each;
        }
        ASSERT_TRUE(job);
        finished(job->id());
        EXPECT_EQ(job->state(), JobState::printed) << job->message();
        model.close();
        const auto pages = printer.pages();
        ASSERT_EQ(pages.size(), before + 1);
        const auto& page = pages.back();
        ASSERT_TRUE(page.ok()) << page.fault;
        if (!c.note) {
            PdfPageSource source(pdf, std::nullopt, PageTurn::automatic);
            EXPECT_TRUE(page.bits == test::expectedBits(source, 0, settings));
            continue;
        }
        // On A4, the whole frame inside the band: every side of it there, nothing at the band's edges.
        EXPECT_EQ(page.rows, 7015);
        const int bpl = page.bytesPerLine();
        EXPECT_TRUE(test::wholeFrame(page.width, page.rows, [&](int x, int y) {
            return !((page.bits[static_cast<std::size_t>(y) * bpl + x / 8] >> (7 - x % 8)) & 1);
        }));
    }
}
