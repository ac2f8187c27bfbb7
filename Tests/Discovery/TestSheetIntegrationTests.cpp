// The test sheet as real PDF readers see it: qpdf checks its structure, poppler
// reads its page size, and MuPDF and Ghostscript draw it at 150 dpi, where the
// frame, the crosses, the square and the eight gray steps must be where the
// sheet puts them.
#include "Discovery/TestSheet.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace vantrel {
namespace {

using test::runProgram;

// An 8-bit gray picture read from a binary PGM (P5).
struct Gray {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    // The pixel at a point of the page in millimetres (from the bottom left, as the PDF draws).
    int at(double xMm, double yMm) const {
        const int x = static_cast<int>(xMm / 25.4 * 150.0);
        const int y = static_cast<int>((297.0 - yMm) / 25.4 * 150.0);
        return pixels.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                         static_cast<std::size_t>(x));
    }
};

Gray readPgm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The header's four fields, with "#" comments (Ghostscript writes one) between them.
    auto field = [&in]() {
        std::string token;
        while (in >> token && token.front() == '#')
            std::getline(in, token);
        return token;
    };
    Gray g;
    EXPECT_EQ(field(), "P5");
    g.width = std::stoi(field());
    g.height = std::stoi(field());
    EXPECT_EQ(field(), "255");
    in.get();
    g.pixels.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(g.pixels.size(), static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
    return g;
}

void checkDrawing(const Gray& g) {
    EXPECT_NEAR(g.width, 1240, 1);
    EXPECT_NEAR(g.height, 1754, 1);
    constexpr int dark = 96, light = 224;
    // Frame, 20 mm inside the edges; white inside and outside it.
    EXPECT_LT(g.at(20, 100), dark);
    EXPECT_LT(g.at(190, 200), dark);
    EXPECT_LT(g.at(100, 20), dark);
    EXPECT_LT(g.at(100, 277), dark);
    EXPECT_GT(g.at(22, 100), light);
    EXPECT_GT(g.at(18, 100), light);
    // Corner crosses at (10, 10) ... (200, 287).
    for (auto [x, y] : {std::pair{10.0, 10.0}, {200.0, 10.0}, {10.0, 287.0}, {200.0, 287.0}}) {
        EXPECT_LT(g.at(x - 3, y), dark) << x << "," << y;
        EXPECT_LT(g.at(x, y + 3), dark) << x << "," << y;
        EXPECT_GT(g.at(x - 3, y - 3), light) << x << "," << y;
    }
    // Centre cross and ruler.
    EXPECT_LT(g.at(101, 148.5), dark);
    EXPECT_LT(g.at(105, 144), dark);
    EXPECT_GT(g.at(107, 144), light);
    EXPECT_LT(g.at(60, 152), dark);  // the bar
    EXPECT_LT(g.at(65, 147), dark);  // a tick
    EXPECT_GT(g.at(60, 147), light); // between ticks
    // Black square and the eight gray steps, black to light gray.
    EXPECT_LT(g.at(40, 240), 16);
    EXPECT_GT(g.at(55, 240), light); // the gap between square and steps
    for (int i = 0; i < 8; ++i) {
        const int expected = static_cast<int>(i * 0.125 * 255);
        EXPECT_NEAR(g.at(67.5 + 15 * i, 240), expected, 10) << "step " << i;
    }
}

class TestSheetReaders : public ::testing::Test {
protected:
    void SetUp() override {
        const Bytes pdf = TestSheet::buildPdf();
        std::ofstream(dir / "sheet.pdf", std::ios::binary)
            .write(reinterpret_cast<const char*>(pdf.data()), static_cast<std::streamsize>(pdf.size()));
    }
    std::string sheet() const { return (dir / "sheet.pdf").string(); }
    test::TempDir dir;
};

TEST_F(TestSheetReaders, QpdfFindsNothingToFix) {
    const auto check = runProgram({"qpdf", "--check", sheet()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos) << check.out;
    EXPECT_EQ(check.err, "");
}

TEST_F(TestSheetReaders, PopplerReadsOneA4Page) {
    const auto info = runProgram({"pdfinfo", sheet()});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Pages:           1"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info.out;
}

TEST_F(TestSheetReaders, GhostscriptDrawsItWhereItBelongs) {
    const auto out = dir / "gs.pgm";
    const auto run = runProgram({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw", "-r150",
                                 "-sOutputFile=" + out.string(), sheet()});
    ASSERT_EQ(run.status, 0) << run.err;
    checkDrawing(readPgm(out));
}

TEST_F(TestSheetReaders, MuPdfDrawsItWhereItBelongs) {
    const auto out = dir / "mupdf.pgm";
    const auto run =
        runProgram({"mutool", "draw", "-q", "-r", "150", "-c", "gray", "-o", out.string(), sheet()});
    ASSERT_EQ(run.status, 0) << run.err;
    checkDrawing(readPgm(out));
}

} // namespace
} // namespace vantrel
