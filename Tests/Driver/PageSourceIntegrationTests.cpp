// The page sources against other programs: MuPDF's gray pages against Ghostscript's on the same
// PDFs, password-protected PDFs made by qpdf, and HEIC pictures made by libheif's encoder, read
// as libheif itself reads them.
#include "Driver/ImagePageSource.h"
#include "Driver/PdfPageSource.h"
#include "HeicFiles.h"
#include "Platform/ImageDecoder.h"
#include "Raster/RenderError.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"
#include "TestPdf.h"

#include <QImage>
#include <QImageReader>
#include <QPainter>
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

namespace {

// A gray picture with a ramp across its top half and black, white and mid-gray blocks below; with
// `alpha`, its lower right block is transparent and a band across it half so.
QImage grayPicture(int w, int h, bool alpha = false) {
    QImage picture(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int level = y < h / 2 ? x * 255 / (w - 1) : (x < w / 3 ? 0 : x < 2 * w / 3 ? 255 : 128);
            int a = 255;
            if (alpha && y >= h / 2 && x >= 2 * w / 3)
                a = 0;
            if (alpha && y >= h / 4 && y < h / 2 && x < w / 2)
                a = 128;
            picture.setPixel(x, y, qRgba(level, level, level, a));
        }
    }
    return picture;
}

// The picture as libheif itself decodes it, to 8-bit RGB, then gray as the app takes it (Qt's
// qGray() weights; transparency on white).
std::shared_ptr<GrayPage> libheifsOwn(const fs::path& file) {
    const std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                              &heif_context_free);
    if (heif_context_read_from_file(context.get(), file.c_str(), nullptr).code != heif_error_Ok)
        return nullptr;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return nullptr;
    const std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
        rawHandle, &heif_image_handle_release);
    const std::unique_ptr<heif_decoding_options, decltype(&heif_decoding_options_free)> options(
        heif_decoding_options_alloc(), &heif_decoding_options_free);
    options->convert_hdr_to_8bit = 1;
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                          options.get())
            .code != heif_error_Ok)
        return nullptr;
    const std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, &heif_image_release);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const std::int64_t w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const std::int64_t h = heif_image_get_height(image.get(), heif_channel_interleaved);
    Bytes gray(static_cast<std::size_t>(w * h));
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            const std::uint8_t* p = plane + y * stride + 4 * x;
            const int level = (p[0] * 11 + p[1] * 16 + p[2] * 5) / 32;
            gray[static_cast<std::size_t>(y * w + x)] =
                static_cast<std::uint8_t>((level * p[3] + 255 * (255 - p[3]) + 127) / 255);
        }
    }
    return std::make_shared<GrayPage>(w, h, w, std::move(gray), false);
}

int largestDifference(const GrayPage& a, const GrayPage& b) {
    int largest = 0;
    for (std::int64_t y = 0; y < a.height; ++y)
        for (std::int64_t x = 0; x < a.width; ++x)
            largest = std::max(largest, std::abs(int(a.row(y)[x]) - int(b.row(y)[x])));
    return largest;
}

} // namespace

// Every kind of HEIC picture gives the gray libheif's own colours give: chroma formats, deep
// samples, transparency, the turns and mirrors of the file, and what its colour profile says of
// its range (which libheif's own conversion takes from the decoded planes, not the profile) and
// of RGB coding.
TEST(PageSourceAgainstLibheif, HeicGrayIsTheGrayOfLibheifsOwnColours) {
    test::TempDir dir;
    struct Case {
        const char* name;
        test::HeicOptions options;
        bool alpha = false;
        int matrix = -1; // a colour profile's matrix to say, with `fullRange`
        bool fullRange = true;
    };
    const Case cases[] = {
        {"4:2:0", {}},
        {"4:2:2", {false, "422"}},
        {"4:4:4", {false, "444"}},
        {"10 bits", {false, "420", 10}},
        {"transparent", {}, true},
        {"turned a quarter", {false, "420", 8, heif_orientation_rotate_90_cw}},
        {"mirrored and turned", {false, "420", 8, heif_orientation_flip_horizontally}},
        {"limited range", {}, false, 6, false},
        {"coded as RGB", {true, "444"}, false, 0, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / ("picture-" + std::to_string(++n) + ".heic");
        ASSERT_TRUE(test::writeHeic(file, grayPicture(96, 64, c.alpha), c.options));
        if (c.matrix >= 0)
            test::sayColours(file, static_cast<std::uint16_t>(c.matrix), c.fullRange);
        const auto reference = libheifsOwn(file);
        ASSERT_TRUE(reference);
        const auto picture = ImageDecoder::read(file, 10000);
        ASSERT_EQ(picture->width, reference->width);
        ASSERT_EQ(picture->height, reference->height);
        EXPECT_LE(largestDifference(*picture, *reference), 2);
    }
}

// A picture larger than the longest side asked for is shrunk, each pixel the mean of the part of
// the picture it covers, parts of pixels weighed by their share.
TEST(PageSourceAgainstLibheif, LargeHeicPicturesShrinkToTheMeansOfTheirAreas) {
    test::TempDir dir;
    QImage stripes(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            const int level = (x % 3 == 0 ? 40 : 220) + (y % 5 == 0 ? 20 : 0) - x / 20;
            stripes.setPixel(x, y, qRgb(level, level, level));
        }
    const fs::path file = dir / "stripes.heic";
    ASSERT_TRUE(test::writeHeic(file, stripes, {true, "444"}));
    const auto whole = ImageDecoder::read(file, 10000);
    ASSERT_EQ(whole->width, 400);
    for (const auto& [side, w, h] : {std::tuple{100, 100, 75}, {150, 150, 112}, {399, 399, 299}}) {
        SCOPED_TRACE(side);
        const auto shrunk = ImageDecoder::read(file, side);
        ASSERT_EQ(shrunk->width, w);
        ASSERT_EQ(shrunk->height, h);
        const double sx = 400.0 / w, sy = 300.0 / h;
        int largest = 0;
        for (int oy = 0; oy < h; ++oy) {
            for (int ox = 0; ox < w; ++ox) {
                double sum = 0;
                for (int y = static_cast<int>(oy * sy); y < std::min(300.0, (oy + 1) * sy); ++y) {
                    const double down = std::min<double>(y + 1, (oy + 1) * sy) - std::max<double>(y, oy * sy);
                    for (int x = static_cast<int>(ox * sx); x < std::min(400.0, (ox + 1) * sx); ++x) {
                        const double across =
                            std::min<double>(x + 1, (ox + 1) * sx) - std::max<double>(x, ox * sx);
                        sum += whole->row(y)[x] * across * down;
                    }
                }
                largest =
                    std::max(largest, std::abs(int(std::lround(sum / (sx * sy))) - int(shrunk->row(oy)[ox])));
            }
        }
        EXPECT_LE(largest, 1);
    }
}

// A picture is refused for its size before anything is decoded, at the limit Qt's readers keep
// (128 MiB): a HEIC whose item announces 16000 x 16000 (a real one is 57,942 bytes and costs
// 2.5 GB decoded whole; bench/picture measures it) is refused with one line, though what it holds
// is 96 x 64. Counted as YCbCr 4:2:0, 9000 x 10000 takes 128.7 MiB and is read, 9000 x 10100
// (130 MiB) is not. A BMP that announces 10000 x 10000 is refused by Qt's reader, and said so too.
TEST(PageSourceAgainstLibheif, PicturesTooLargeToDecodeAreRefusedBeforeDecoding) {
    test::TempDir dir;
    ASSERT_EQ(QImageReader::allocationLimit(), 128);
    struct Case {
        const char* name;
        std::uint32_t w, h;
        bool refused;
    };
    const Case cases[] = {
        {"16000 x 16000", 16000, 16000, true},
        {"128.7 MiB", 9000, 10000, false},
        {"130 MiB", 9000, 10100, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / ("announced-" + std::to_string(++n) + ".heic");
        ASSERT_TRUE(test::writeHeic(file, grayPicture(96, 64)));
        test::announceSize(file, c.w, c.h);
        if (!c.refused) {
            EXPECT_EQ(ImageDecoder::read(file)->width, 96) << "what it holds is decoded";
            continue;
        }
        const std::string said = "the picture is too large to print: " + std::to_string(c.w) + " x " +
                                 std::to_string(c.h) + " pixels";
        EXPECT_FALSE(ImageDecoder::decode(file));
        try {
            ImageDecoder::read(file);
            ADD_FAILURE() << "read";
        } catch (const RenderError& error) {
            EXPECT_EQ(error.what(), said);
        }
        // A job's page says the same.
        ImagePageSource source({file}, Paper::a4, PageTurn::automatic);
        try {
            source.renderGray(0, 600);
            ADD_FAILURE() << "rendered";
        } catch (const RenderError& error) {
            EXPECT_EQ(error.what(), said);
        }
    }

    // A BMP header of 10000 x 10000 at 24 bits, and no pixels.
    std::string bmp = "BM";
    const auto le = [&bmp](std::uint32_t v, int size) {
        for (int i = 0; i < size; ++i)
            bmp += static_cast<char>(v >> (8 * i));
    };
    le(54, 4), le(0, 4), le(54, 4), le(40, 4), le(10000, 4), le(10000, 4), le(1, 2), le(24, 2);
    le(0, 4), le(0, 4), le(2835, 4), le(2835, 4), le(0, 4), le(0, 4);
    test::writeBytes(dir / "huge.bmp", bmp);
    try {
        ImageDecoder::read(dir / "huge.bmp");
        ADD_FAILURE() << "read";
    } catch (const RenderError& error) {
        EXPECT_STREQ(error.what(), "the picture is too large to print: 10000 x 10000 pixels");
    }
    // Not a picture at all.
    test::writeBytes(dir / "notes.heic", "just some notes");
    EXPECT_THROW(
        {
            try {
                ImageDecoder::read(dir / "notes.heic");
            } catch (const RenderError& error) {
                EXPECT_STREQ(error.what(), "unreadable image");
                throw;
            }
        },
        RenderError);
}
