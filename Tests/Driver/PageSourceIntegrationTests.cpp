// The page sources against other programs: MuPDF's gray pages against Ghostscript's on the same
// PDFs, password-protected PDFs made by qpdf, and HEIC pictures made by libheif's encoder.
#include "Driver/ImagePageSource.h"
#include "Driver/PdfPageSource.h"
#include "Platform/ImageDecoder.h"
#include "Raster/RenderError.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"
#include "TestPdf.h"

#include <QImage>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

using namespace vantrel;
namespace fs = std::filesystem;

// x265, which libheif's encoder runs for this program's HEIC pictures (here and in
// DriverPrintIntegrationTests.cpp), keeps allocations of its own until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265\n";
}

namespace {

// A PostScript page: text, vector drawing and a picture, one kind each.
const char* const textPage = R"(%!PS
/Helvetica findfont 11 scalefont setfont
0 1 60 { /i exch def 56 780 i 12 mul sub moveto
  (The quick brown fox jumps over the lazy dog 0123456789 - printed in gray and black.) show } for
showpage
)";
const char* const vectorPage = R"(%!PS
0.5 setlinewidth
0 1 40 { /i exch def newpath 297 421 i 6 mul 0 360 arc stroke } for
4 setlinewidth 0.4 setgray 50 50 moveto 545 792 lineto stroke
0.7 setgray 100 600 200 150 rectfill
showpage
)";
const char* const imagePage = R"(%!PS
gsave 60 200 translate 475 475 scale
64 64 8 [64 0 0 -64 0 64]
{ 64 string 0 1 63 { 1 index exch dup 4 mul 255 and put } for } image
grestore
showpage
)";

struct Pgm {
    std::int64_t width = 0, height = 0;
    std::string pixels;
};

Pgm readPgm(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // "P5", then width, height and the largest value, with "#" comments between them.
    std::vector<std::int64_t> numbers;
    std::string word;
    while (numbers.size() < 3 && in >> word) {
        if (word.starts_with("#")) {
            std::getline(in, word);
        } else if (word != "P5") {
            numbers.push_back(std::stoll(word));
        }
    }
    in.get();
    Pgm pgm;
    if (numbers.size() < 3)
        return pgm;
    pgm.width = numbers[0];
    pgm.height = numbers[1];
    pgm.pixels.resize(static_cast<std::size_t>(pgm.width * pgm.height));
    in.read(pgm.pixels.data(), static_cast<std::streamsize>(pgm.pixels.size()));
    return pgm;
}

} // namespace

TEST(PageSourceAgainstGhostscript, GrayPagesAgreeAt300Dpi) {
    test::TempDir dir;
    const std::pair<const char*, const char*> pages[] = {
        {"text", textPage}, {"vector", vectorPage}, {"image", imagePage}};
    for (const auto& [name, program] : pages) {
        SCOPED_TRACE(name);
        const auto ps = dir / (std::string(name) + ".ps");
        const auto pdf = dir / (std::string(name) + ".pdf");
        const auto pgm = dir / (std::string(name) + ".pgm");
        std::ofstream(ps) << program;
        auto made = test::runProgram({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                      "-sPAPERSIZE=a4", "-o", pdf.string(), ps.string()});
        ASSERT_EQ(made.status, 0) << made.err;
        auto drawn = test::runProgram({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pgmraw",
                                       "-r300", "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-o",
                                       pgm.string(), pdf.string()});
        ASSERT_EQ(drawn.status, 0) << drawn.err;
        const Pgm reference = readPgm(pgm);

        PdfPageSource source(pdf, std::nullopt, PageTurn::automatic);
        auto page = source.renderGray(0, 300);
        ASSERT_EQ(page->width, reference.width);
        ASSERT_EQ(page->height, reference.height);
        // Mean absolute difference with our page moved by (dx, dy) pixels, over the inner pixels.
        auto difference = [&](std::int64_t dx, std::int64_t dy) {
            double sum = 0;
            std::int64_t count = 0;
            for (std::int64_t y = 1; y + 1 < page->height; ++y) {
                for (std::int64_t x = 1; x + 1 < page->width; ++x) {
                    const int ours = page->row(y + dy)[x + dx];
                    const int theirs = static_cast<std::uint8_t>(
                        reference.pixels[static_cast<std::size_t>(y * reference.width + x)]);
                    sum += std::abs(ours - theirs);
                    ++count;
                }
            }
            return sum / static_cast<double>(count);
        };
        std::int64_t inked = 0;
        for (char p : reference.pixels)
            inked += static_cast<std::uint8_t>(p) < 128;
        EXPECT_GT(inked, 10000) << "the page has content";
        const double aligned = difference(0, 0);
        // Anti-aliased text edges differ between the two renderers; placement must not.
        // (A smooth gradient hardly changes when moved by a pixel: only sharp pages tell.)
        const bool image = std::string(name) == "image";
        EXPECT_LT(aligned, image ? 0.5 : 4.0);
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            if (!image) {
                EXPECT_LT(aligned, difference(dx, dy)) << "shifted by " << dx << ", " << dy;
            }
        }
        RecordProperty(std::string(name) + "_mean_abs_difference", std::to_string(aligned));
        std::printf("%s: mean absolute difference %.3f\n", name, aligned);
    }
}

TEST(PageSourceAgainstQpdf, PasswordProtectedPdfs) {
    test::TempDir dir;
    test::writePdf(dir / "plain.pdf", {{595.28, 841.89, "0 g 0 0 100 100 re f"}});
    auto user = test::runProgram({"qpdf", "--encrypt", "secret", "owner", "256", "--",
                                  (dir / "plain.pdf").string(), (dir / "user.pdf").string()});
    ASSERT_EQ(user.status, 0) << user.err;
    auto owner = test::runProgram({"qpdf", "--encrypt", "", "owner", "256", "--",
                                   (dir / "plain.pdf").string(), (dir / "owner.pdf").string()});
    ASSERT_EQ(owner.status, 0) << owner.err;
    try {
        PdfPageSource locked(dir / "user.pdf", std::nullopt, PageTurn::automatic);
        ADD_FAILURE() << "opened a PDF that needs a password";
    } catch (const RenderError& error) {
        EXPECT_STREQ(error.what(), "the PDF is password-protected");
    }
    PdfPageSource open(dir / "owner.pdf", std::nullopt, PageTurn::automatic);
    EXPECT_LT(open.renderGray(0, 72)->row(800)[50], 50) << "only an owner password: it prints";
}

TEST(PageSourceAgainstHeifEnc, HeicPicturesAreDecodedUpright) {
    test::TempDir dir;
    // 400 x 200 with the left half black.
    QImage wide(400, 200, QImage::Format_RGB32);
    wide.fill(Qt::white);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            wide.setPixel(x, y, qRgb(0, 0, 0));
    ASSERT_TRUE(wide.save(QString::fromStdString((dir / "wide.png").string())));
    auto encoded = test::runProgram(
        {"heif-enc", "-q", "90", "-o", (dir / "wide.heic").string(), (dir / "wide.png").string()});
    ASSERT_EQ(encoded.status, 0) << encoded.err << encoded.out;
    auto picture = ImageDecoder::decode(dir / "wide.heic");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 400);
    EXPECT_EQ(picture->height, 200);
    EXPECT_LT(picture->row(100)[50], 30);
    EXPECT_GT(picture->row(100)[350], 225);

    ImagePageSource source({dir / "wide.heic"}, Paper::a4, PageTurn::automatic);
    auto page = source.renderGray(0, 100);
    EXPECT_TRUE(page->rotated);
    EXPECT_LT(page->row(page->height / 4)[page->width / 2], 30) << "the left half turned to the top";
    EXPECT_GT(page->row(page->height * 3 / 4)[page->width / 2], 225);
}
