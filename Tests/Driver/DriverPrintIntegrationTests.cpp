// The driver's whole road on this machine: a document taken in as the spool server hands it
// over, filed, queued, opened with MuPDF or Qt, printed by a real print job over TCP to the
// printer emulator, which decodes the pages on its own.
#include "Driver/Driver.h"
#include "Driver/ImagePageSource.h"
#include "ExpectedPage.h"
#include "HeicFiles.h"
#include "Runtime/MainActor.h"
#include "Runtime/RunLoop.h"
#include "SpooledPdf.h"
#include "Support/EmulatorDriver.h"
#include "Support/LogCapture.h"
#include "TestPdf.h"

#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

struct PrintFixture : test::EmulatorDriverFixture {};

// The share of black dots in a box of the page, given as fractions.
double ink(const test::EmulatedPage& page, double x0, double y0, double x1, double y1) {
    int black = 0, all = 0;
    for (int y = static_cast<int>(y0 * page.rows); y < static_cast<int>(y1 * page.rows); y += 3) {
        for (int x = static_cast<int>(x0 * page.width); x < static_cast<int>(x1 * page.width); x += 3) {
            black += page.black(x, y);
            ++all;
        }
    }
    return all ? static_cast<double>(black) / all : 0;
}

// The ink of a printed frame: its box, and how thick each side is across its middle (black dots
// from the box's edge inwards, up to the first three white ones).
struct PrintedFrame {
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
    int left = 0, right = 0, top = 0, bottom = 0;

    explicit PrintedFrame(const test::EmulatedPage& page) {
        for (int y = 0; y < page.rows; ++y) {
            for (int x = 0; x < page.width; ++x) {
                if (!page.black(x, y))
                    continue;
                x0 = x0 < 0 ? x : std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = y0 < 0 ? y : y0;
                y1 = y;
            }
        }
        if (x0 < 0)
            return;
        left = page.inkFrom(x0, (y0 + y1) / 2, 1, 0);
        right = page.inkFrom(x1, (y0 + y1) / 2, -1, 0);
        top = page.inkFrom((x0 + x1) / 2, y0, 0, 1);
        bottom = page.inkFrom((x0 + x1) / 2, y1, 0, -1);
    }
};

} // namespace

TEST_F(PrintFixture, SpooledPdfIsPrintedAndItsFilesGo) {
    test::LogCapture log;
    const auto id = test::spoolPdf(*driver, dir.path(), "spool-abc.pdf", SpoolWire::Route::wifi, "42",
                                   test::threeBandPages());
    ASSERT_TRUE(id);
    const auto filed = driver->store().get(*id)->doc()->files.at(0);
    auto job = finished(*id);
    EXPECT_EQ(job->state(), JobState::printed) << job->message();
    EXPECT_EQ(job->pagesPrinted(), 3);
    EXPECT_FALSE(job->doc());
    EXPECT_FALSE(fs::exists(filed));
    const auto received = printer.pages();
    ASSERT_EQ(received.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(received[static_cast<std::size_t>(i)].ok());
        // The band of page i lies at 0.12 + 0.356 i of the sheet's height.
        const double top = test::bandTop(i);
        EXPECT_GT(ink(received[static_cast<std::size_t>(i)], 0.2, top + 0.04, 0.8, top + 0.08), 0.9) << i;
        EXPECT_LT(ink(received[static_cast<std::size_t>(i)], 0.2, 0.94, 0.8, 0.98), 0.01) << i;
    }
    EXPECT_TRUE(log.mentions("I job " + *id + ": queued three pages (wifi, printer VT24A0001234)"));
}

// With no link of the test's own, the runs dial the protocol port the driver was given (the
// development configuration's, here the emulator's free port), for a job and the test sheet alike.
// The look-up that found the printer for a run also serves the status poll after it: it finds the
// printer where the run did, with no search of the network and no warning.
TEST_F(PrintFixture, JobsAndTheTestSheetDialThePrinterPortTheDriverIsGiven) {
    driver.reset();
    loop->runUntilIdle();
    Driver::Options options;
    options.home = dir / "home";
    options.defaults = defaults;
    options.installLog = false;
    options.printerPort = port;
    options.hooks.resolve = [board = test::emulatorBoard(emulatorOptions)](const std::string&) {
        return std::optional<BoardInfo>(board);
    };
    options.hooks.interfaces = [] { return std::vector<NetInterface>{}; };
    driver = std::make_unique<Driver>(std::move(options));
    int published = 0;
    Connection counting = driver->onPublish.connect([&](const std::optional<BoardInfo>&) { ++published; });
    test::LogCapture log;

    const auto sheet = driver->printTestSheet(SpoolWire::Route::wifi);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(finished(*sheet)->state(), JobState::printed) << driver->store().get(*sheet)->message();
    const auto id = test::spoolPdf(*driver, dir.path(), "spool-port.pdf", SpoolWire::Route::wifi, "43",
                                   test::threeBandPages());
    ASSERT_TRUE(id);
    EXPECT_EQ(finished(*id)->state(), JobState::printed) << driver->store().get(*id)->message();
    EXPECT_EQ(printer.pageCount(), 4u);
    // Each job: the run's record, then the poll's after the job.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    loop->runUntil([&] { return published >= 4 || std::chrono::steady_clock::now() > until; });
    EXPECT_GE(published, 4);
    for (const auto& line : log.starting("W "))
        ADD_FAILURE() << line;
}

// A PDF that cannot be read ends its job saying so, whether its page tree is lost or nothing of it
// is left but the header; only a sound PDF without a page is one that has no pages.
TEST_F(PrintFixture, ADamagedPdfEndsSayingTheDocumentCannotBeRead) {
    const fs::path sound = dir / "sound.pdf";
    test::writePdf(sound, test::threeBandPages());
    const std::string bytes = [&] {
        std::ifstream in(sound, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    std::string treeLost = bytes;
    treeLost.replace(treeLost.find("/Pages"), 6, "/Pagex"); // the catalog's, same length: no repair
    const fs::path empty = dir / "empty.pdf";
    test::writePdf(empty, {});
    struct Case {
        const char* name;
        std::string bytes;
        const char* key;
        const char* message;
    } cases[] = {
        {"page tree lost", treeLost, "job.unreadable", "not a readable PDF (it is damaged)"},
        {"nothing but its header", "%PDF-1.7\nthe rest is lost\n", "job.unreadable", "not a readable PDF"},
        {"no page at all",
         [&] {
             std::ifstream in(empty, std::ios::binary);
             return std::string(std::istreambuf_iterator<char>(in), {});
         }(),
         "job.failed", "the document has no pages"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "incoming" / ("damaged-" + std::to_string(++n) + ".pdf");
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << c.bytes;
        const SpoolWire::Header header{SpoolWire::Route::wifi,
                                       c.name,
                                       "ann",
                                       1,
                                       std::to_string(50 + n),
                                       static_cast<std::int64_t>(c.bytes.size())};
        const auto id = driver->take(header, file);
        ASSERT_TRUE(id);
        const auto job = finished(*id);
        EXPECT_EQ(job->state(), JobState::failed);
        EXPECT_EQ(job->messageKey(), c.key);
        EXPECT_EQ(job->message(), c.message);
    }
    EXPECT_EQ(printer.pageCount(), 0u);
}

TEST_F(PrintFixture, PicturesArePrintedUpright) {
    // A camera picture stored sideways (EXIF orientation 6): its stored left half is the top.
    QImage sideways(400, 200, QImage::Format_RGB32);
    sideways.fill(Qt::white);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            sideways.setPixel(x, y, qRgb(0, 0, 0));
    QImageWriter writer(QString::fromStdString((dir / "camera.jpg").string()), "jpeg");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(sideways));
    QImage png(300, 300, QImage::Format_RGB32);
    png.fill(Qt::black);
    ASSERT_TRUE(png.save(QString::fromStdString((dir / "square.png").string())));

    // Handed over as the print-a-file window does: private copies, to one printer.
    FilePick pick;
    pick.name = "camera.jpg (+1)";
    pick.kind = std::string(JobDoc::images);
    pick.dir = FilePicker::folder(dir / "home") / "picked-1";
    fs::create_directories(*pick.dir);
    for (const char* name : {"camera.jpg", "square.png"}) {
        fs::copy_file(dir / name, *pick.dir / name);
        pick.files.push_back((*pick.dir / name).string());
    }
    pick.pages = 2;
    PrintChoice choice;
    choice.printers = {{emulatorOptions.serial, "wifi"}};
    ASSERT_TRUE(driver->printFile(pick, choice));
    const auto job = finished(driver->jobs().back()->id());
    EXPECT_TRUE(fs::is_empty(*pick.dir)) << "the job took the copies over";
    EXPECT_EQ(job->state(), JobState::printed) << job->message();
    const auto received = printer.pages();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_GT(ink(received[0], 0.3, 0.2, 0.7, 0.4), 0.9) << "the top half is black";
    EXPECT_LT(ink(received[0], 0.3, 0.6, 0.7, 0.8), 0.05);
    EXPECT_GT(ink(received[1], 0.3, 0.4, 0.7, 0.6), 0.9);
    // Bit for bit the pictures as decoded, placed and halftoned here.
    ImagePageSource source({dir / "camera.jpg", dir / "square.png"}, Paper::a4, PageTurn::automatic);
    const PrintSettings settings = AppSettings(defaults).printSettings();
    for (std::int64_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(received[static_cast<std::size_t>(i)].ok());
        EXPECT_TRUE(received[static_cast<std::size_t>(i)].bits == test::expectedBits(source, i, settings))
            << i;
    }
}

// A picture as wide as the paper allows keeps 5 mm from the sheet's edges where the band reaches
// that far and the band's edge where it does not (A4: the band starts 5.8 mm from the left edge;
// Letter: 8.76 mm, and ends 6.65 mm from its right edge), so a frame along the picture's edges
// prints whole: each side as thick as the others, the left one on the band's first column. What
// the printer decoded is bit for bit the picture placed for the band here.
TEST_F(PrintFixture, PicturesPrintTheirWholeFrameOnTheBand) {
    QImage framed(1200, 1200, QImage::Format_RGB32);
    framed.fill(Qt::white);
    QPainter painter(&framed);
    painter.fillRect(0, 0, 1200, 40, Qt::black);
    painter.fillRect(0, 1160, 1200, 40, Qt::black);
    painter.fillRect(0, 0, 40, 1200, Qt::black);
    painter.fillRect(1160, 0, 40, 1200, Qt::black);
    painter.fillRect(400, 500, 400, 200, QColor(128, 128, 128));
    painter.end();
    ASSERT_TRUE(framed.save(QString::fromStdString((dir / "framed.png").string())));
    ASSERT_TRUE(framed.save(QString::fromStdString((dir / "framed.jpg").string()), "jpeg", 100));
    ASSERT_TRUE(test::writeHeic(dir / "framed.heic", framed));

    const PrintSettings settings = AppSettings(defaults).printSettings();
    int n = 0;
    for (const Paper paper : {Paper::a4, Paper::letter}) {
        for (const char* name : {"framed.png", "framed.jpg", "framed.heic"}) {
            SCOPED_TRACE(std::string(name) + " on " + std::string(Papers::key(paper)));
            FilePick pick;
            pick.name = name;
            pick.kind = std::string(JobDoc::images);
            pick.dir = FilePicker::folder(dir / "home") / ("picked-" + std::to_string(++n));
            fs::create_directories(*pick.dir);
            fs::copy_file(dir / name, *pick.dir / name);
            pick.files.push_back((*pick.dir / name).string());
            pick.pages = 1;
            PrintChoice choice;
            choice.paper = paper;
            choice.printers = {{emulatorOptions.serial, "wifi"}};
            const std::size_t before = printer.pages().size();
            std::set<std::string> earlier;
            for (const auto& known : driver->jobs())
                earlier.insert(known->id());
            ASSERT_TRUE(driver->printFile(pick, choice));
            const auto made = std::find_if(driver->jobs().begin(), driver->jobs().end(),
                                           [&](const auto& known) { return !earlier.contains(known->id()); });
            ASSERT_NE(made, driver->jobs().end());
            const auto job = finished((*made)->id());
            EXPECT_EQ(job->state(), JobState::printed) << job->message();
            const auto received = printer.pages();
            ASSERT_EQ(received.size(), before + 1);
            const test::EmulatedPage& page = received.back();
            ASSERT_TRUE(page.ok()) << page.fault;

            const PrintedFrame frame(page);
            EXPECT_EQ(frame.x0, 0) << "the picture reaches the band's first column";
            EXPECT_GT(frame.left, 140);
            for (const int side : {frame.right, frame.top, frame.bottom})
                EXPECT_NEAR(frame.left, side, 3)
                    << frame.left << " " << frame.right << " " << frame.top << " " << frame.bottom;
            ImagePageSource source({dir / name}, paper, PageTurn::automatic);
            EXPECT_TRUE(page.bits == test::expectedBits(source, 0, settings));
        }
    }
}

// A picture too large to decode, handed over as the printing system hands one (a HEIC that lp
// passes unconverted), ends its job at once saying why; nothing goes to the printer.
TEST_F(PrintFixture, APictureTooLargeToDecodeEndsItsJobSayingSo) {
    const fs::path file = dir / "incoming" / "spool-huge.heic";
    fs::create_directories(file.parent_path());
    QImage small(96, 64, QImage::Format_RGB32);
    small.fill(Qt::gray);
    ASSERT_TRUE(test::writeHeic(file, small));
    test::announceSize(file, 16000, 16000);
    const SpoolWire::Header header{SpoolWire::Route::wifi,
                                   "huge photo",
                                   "ann",
                                   1,
                                   "77",
                                   static_cast<std::int64_t>(fs::file_size(file)),
                                   "A4",
                                   {}};
    const auto id = driver->take(header, file);
    ASSERT_TRUE(id);
    const auto job = finished(*id);
    EXPECT_EQ(job->state(), JobState::failed);
    EXPECT_EQ(job->messageKey(), "job.failed");
    EXPECT_EQ(job->message(),
              "could not render the document (render failed: the picture is too large to print: "
              "16000 x 16000 pixels)");
    EXPECT_EQ(printer.pageCount(), 0u);
}
