// scripts/run.sh's FILE form as a user runs it: vantrel-print started in the user's own folder
// with relative names, files whose names lie about their content, and files that cannot print.
#include "Driver/AppSettings.h"
#include "Driver/ExpectedPage.h"
#include "Driver/PdfPageSource.h"
#include "Driver/TestPdf.h"
#include "Platform/Defaults.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"
#include "Support/WholeFrame.h"

#include <QImage>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines that begin with one of `prefixes`, in their order.
std::vector<std::string> linesStarting(const std::string& text, const std::vector<std::string>& prefixes) {
    std::vector<std::string> found;
    for (const auto& line : linesOf(text)) {
        for (const auto& prefix : prefixes) {
            if (line.starts_with(prefix))
                found.push_back(line);
        }
    }
    return found;
}

// Runs vantrel-print in `folder` with these arguments.
test::ProgramResult printIn(const fs::path& folder, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"env", "-C", folder.string(), VANTREL_PRINT_PROGRAM});
    return test::runProgram(arguments);
}

} // namespace

TEST(PrintRun, EachFilePrintsOrIsRefusedOnItsOwnAndOnlyAPrintingRunReplacesThePages) {
    test::TempDir folder;
    // Names that lie: a picture called .pdf, a PDF called .png.
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::black);
    ASSERT_TRUE(picture.save(QString::fromStdString((folder / "scan.pdf").string()), "PNG"));
    test::writePdf(folder / "report.png", {test::PdfPage(595.28, 841.89, "0 g 72 72 300 300 re f"),
                                           test::PdfPage(595.28, 841.89, "")});
    std::ofstream(folder / "notes.txt") << "a line of text\n";
    test::writePdf(folder / "empty.pdf", {});

    const auto run = printIn(folder.path(), {"--out", "pages", "--home", "home", "notes.txt", "scan.pdf",
                                             "missing.pdf", "report.png", "empty.pdf"});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> expected = {
        "print run: notes.txt not printed - not a PDF or a picture (JPEG, PNG, GIF, BMP, TIFF, WebP, HEIC)",
        "print run: missing.pdf not printed - cannot read it (No such file or directory)",
        "notes.txt: failed - not a PDF or a picture (JPEG, PNG, GIF, BMP, TIFF, WebP, HEIC)",
        "scan.pdf: printed",
        "missing.pdf: failed - cannot read it (No such file or directory)",
        "report.png: printed",
        "empty.pdf: failed - the document has no pages",
        "print run: 2 of 5 files printed, 3 page(s) in " + (folder / "pages").string(),
    };
    std::vector<std::string> got;
    for (auto line :
         linesStarting(run.out, {"print run: notes", "print run: missing", "notes.txt:", "scan.pdf:",
                                 "missing.pdf:", "report.png:", "empty.pdf:", "print run: 2"})) {
        got.push_back(line.substr(0, line.find(" (job ")));
    }
    EXPECT_EQ(got, expected) << run.out;
    EXPECT_NE(run.out.find("print run: scan.pdf as a picture, job "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("print run: report.png as a PDF, job "), std::string::npos) << run.out;
    // A document that cannot be opened is an error in the log.
    EXPECT_NE(run.out.find(": could not open the document: the document has no pages"), std::string::npos)
        << run.out;

    // The pages, in the caller's folder, as 1-bit PNGs of 600 dpi that a PNG reader takes.
    for (int page = 1; page <= 3; ++page) {
        QImage png(
            QString::fromStdString((folder / "pages" / ("page-" + std::to_string(page) + ".png")).string()));
        ASSERT_FALSE(png.isNull()) << page;
        EXPECT_EQ(png.width(), 4736);
        EXPECT_EQ(png.height(), 7015);
        EXPECT_EQ(png.dotsPerMeterX(), 23622);
        EXPECT_EQ(png.dotsPerMeterY(), 23622);
    }
    EXPECT_FALSE(fs::exists(folder / "pages" / "page-4.png"));
    const QImage first(QString::fromStdString((folder / "pages" / "page-1.png").string()));
    EXPECT_EQ(first.pixelColor(2368, 3507), QColor(Qt::black)) << "the black picture fills the middle";

    // A run that prints nothing leaves the pages of the one before.
    const auto failed = printIn(folder.path(), {"--out", "pages", "--home", "home", "missing.pdf"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.out.find("print run: 0 of 1 file printed, 0 page(s)"), std::string::npos) << failed.out;
    EXPECT_TRUE(fs::exists(folder / "pages" / "page-3.png"));
}

namespace {

// A w x h page with a black frame a thirtieth of its longer side inside its edges: shrunk onto
// A4, still inside the printer's band.
test::PdfPage framed(double w, double h) {
    const double inset = std::max(w, h) / 30;
    return {w, h,
            "0 G " + std::to_string(inset / 4) + " w " + std::to_string(inset) + " " + std::to_string(inset) +
                " " + std::to_string(w - 2 * inset) + " " + std::to_string(h - 2 * inset) + " re S"};
}

} // namespace

TEST(PrintRun, APageLargerThanEveryPaperPrintsWholeAndAPageThatFitsAsItAlwaysDid) {
    test::TempDir folder;
    const std::vector<std::pair<std::string, test::PdfPage>> files = {
        {"a3.pdf", framed(841.89, 1190.55)},     {"a2.pdf", framed(1190.55, 1683.78)},
        {"banner.pdf", framed(850.39, 8503.94)}, // 0.3 x 3 m
        {"a4.pdf", framed(595.28, 841.89)},      {"letter.pdf", framed(612, 792)},
    };
    std::vector<std::string> arguments = {"--out", "pages", "--home", "home"};
    for (const auto& [name, page] : files) {
        test::writePdf(folder / name, {page});
        arguments.push_back(name);
    }
    const auto run = printIn(folder.path(), arguments);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const PrintSettings settings =
        AppSettings(std::make_shared<Defaults>(folder / "home" / "defaults.json")).printSettings();
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].first);
        const QImage png =
            QImage(QString::fromStdString(
                       (folder / "pages" / ("page-" + std::to_string(i + 1) + ".png")).string()))
                .convertToFormat(QImage::Format_Grayscale8);
        ASSERT_FALSE(png.isNull());
        EXPECT_EQ(png.width(), 4736);
        if (i >= 3) {
            // Exactly the page at its own size, dot for dot.
            PdfPageSource source(folder / files[i].first, std::nullopt, PageTurn::automatic);
            const Bytes bits = test::expectedBits(source, 0, settings);
            ASSERT_EQ(static_cast<std::size_t>(png.height()) * 592, bits.size());
            std::int64_t differ = 0;
            for (int y = 0; y < png.height(); ++y) {
                const uchar* row = png.constScanLine(y);
                for (int x = 0; x < png.width(); ++x) {
                    const bool white = (bits[static_cast<std::size_t>(y) * 592 + x / 8] >> (7 - x % 8)) & 1;
                    differ += (row[x] >= 128) != white ? 1 : 0;
                }
            }
            EXPECT_EQ(differ, 0);
            continue;
        }
        // On A4, the whole frame inside the sheet's band: nothing cut.
        EXPECT_EQ(png.height(), 7015);
        EXPECT_TRUE(test::wholeFrame(png.width(), png.height(),
                                     [&](int x, int y) { return png.constScanLine(y)[x] < 128; }));
    }
}
