// QR pictures against the real tools: zbarimg reads what `make` draws (ASCII and UTF-8 texts, the
// size rule), `read` decodes what qrencode draws, applies a JPEG's EXIF orientation, returns two codes
// in zbar's order, skips codes that are not UTF-8, and refuses what is not a picture, is cut short or
// announces 100,000 × 100,000 pixels.
#include "Remote/QrImage.h"
#include "Support/TempDir.h"
#include "Support/TestProcess.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <fstream>
#include <gtest/gtest.h>
#include <zlib.h>

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::test;

const std::string link =
    "https://invite.example/r#abcdefgh234567zz.ISEhISEhISEhISEhISEhISEhISEhISEhISEhISEhISE."
    "XFxcXFxcXFxcXFxcXFxcXA";

std::string zbarimg(const fs::path& file) {
    const auto r = runProgram({"zbarimg", "--raw", "-q", "-Sdisable", "-Sqrcode.enable", file.string()});
    return r.out;
}

fs::path save(const QImage& image, const fs::path& file, const char* format = "PNG") {
    EXPECT_TRUE(image.save(QString::fromStdString(file.string()), format));
    return file;
}

void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(QrImage, ZbarimgReadsWhatMakeDraws) {
    TempDir dir;
    for (const std::string& text : {link, std::string("Café – 東京 – ✓"), std::string("x")}) {
        const QImage image = QrImage::make(text);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(zbarimg(save(image, dir / "made.png")), text + "\n") << text;

        // The size: 8 pixels a module and 4 modules of quiet zone on each side, as qrencode counts
        // the modules of the same bytes at level M.
        const auto ref = runProgram(
            {"qrencode", "-8", "-l", "M", "-s", "1", "-m", "0", "-o", (dir / "ref.png").string(), text});
        ASSERT_EQ(ref.status, 0) << ref.err;
        const QImage bare(QString::fromStdString((dir / "ref.png").string()));
        EXPECT_EQ(image.width(), 8 * (bare.width() + 8));
        EXPECT_EQ(image.height(), image.width());
        EXPECT_EQ(image.pixelColor(0, 0), Qt::white);
        EXPECT_EQ(image.pixelColor(32, 32), Qt::black) << "the finder pattern's corner";
        EXPECT_EQ(image.pixelColor(31, 31), Qt::white);
    }
}

TEST(QrImage, ReadDecodesQrencodesPicturesInZbarsOrder) {
    TempDir dir;
    const fs::path one = dir / "one.png";
    ASSERT_EQ(runProgram({"qrencode", "-s", "6", "-o", one.string(), link}).status, 0);
    EXPECT_EQ(QrImage::read(one), std::vector<std::string>{link});

    // Two codes side by side.
    const fs::path second = dir / "two-b.png";
    ASSERT_EQ(runProgram({"qrencode", "-s", "6", "-o", second.string(), "second text"}).status, 0);
    const QImage a(QString::fromStdString(one.string()));
    const QImage b(QString::fromStdString(second.string()));
    QImage both(a.width() + b.width() + 40, std::max(a.height(), b.height()), QImage::Format_RGB32);
    both.fill(Qt::white);
    QPainter(&both).drawImage(0, 0, a);
    {
        QPainter p(&both);
        p.drawImage(a.width() + 40, 0, b);
    }
    const fs::path twoFile = save(both, dir / "two.png");
    const auto got = QrImage::read(twoFile);
    ASSERT_EQ(got.size(), 2u);
    std::string zbarOrder;
    for (const auto& t : got)
        zbarOrder += t + "\n";
    EXPECT_EQ(zbarOrder, zbarimg(twoFile)) << "the order zbar finds them in";
}

// A JPEG stored on its side (a code in a wide picture) with EXIF orientation 6 (turn a quarter
// clockwise to view): read sees the picture upright, and finds the code.
TEST(QrImage, ReadAppliesTheExifOrientation) {
    TempDir dir;
    const QImage code = QrImage::make(link).convertToFormat(QImage::Format_RGB32);
    QImage upright(code.width(), code.height() * 2, QImage::Format_RGB32);
    upright.fill(Qt::white);
    QPainter(&upright).drawImage(0, 0, code);
    const QImage stored = upright.transformed(QTransform().rotate(-90));
    ASSERT_EQ(stored.width(), upright.height());
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(stored.save(&buffer, "JPEG", 95));
    }
    // APP1 "Exif": a big-endian TIFF header and one IFD entry, Orientation (0x0112) = 6.
    const std::string exif("\xFF\xE1\x00\x22"
                           "Exif\x00\x00"
                           "MM\x00\x2A\x00\x00\x00\x08"
                           "\x00\x01"
                           "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
                           "\x00\x00\x00\x00",
                           36);
    std::string turned = jpeg.toStdString();
    turned.insert(2, exif);
    const fs::path file = dir / "turned.jpg";
    writeBytes(file, turned);
    const QImage seen = QrImage::load(file);
    EXPECT_EQ(seen.size(), upright.size()) << "turned upright by its orientation";
    EXPECT_EQ(QrImage::read(file), std::vector<std::string>{link});
}

std::string chunk(const std::string& type, const std::string& data) {
    std::string out;
    const auto n = static_cast<std::uint32_t>(data.size());
    out += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    const std::string body = type + data;
    out += body;
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    out += {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    return out;
}

TEST(QrImage, BadPicturesGiveNoTexts) {
    TempDir dir;
    writeBytes(dir / "text.png", "this is not a picture");
    EXPECT_TRUE(QrImage::read(dir / "text.png").empty());
    EXPECT_TRUE(QrImage::read(dir / "missing.png").empty());

    const fs::path good = save(QrImage::make(link), dir / "good.png");
    const std::string bytes = readBytes(good);
    writeBytes(dir / "cut.png", bytes.substr(0, bytes.size() / 2));
    EXPECT_TRUE(QrImage::read(dir / "cut.png").empty());

    // A PNG that announces 100,000 × 100,000 pixels of 8-bit gray with one tiny data chunk.
    const std::string ihdr{"\x00\x01\x86\xA0\x00\x01\x86\xA0\x08\x00\x00\x00\x00", 13};
    std::string compressed(64, '\0');
    uLongf size = compressed.size();
    const std::string raw(1 + 100, '\0');
    ASSERT_EQ(::compress(reinterpret_cast<Bytef*>(compressed.data()), &size,
                         reinterpret_cast<const Bytef*>(raw.data()), raw.size()),
              Z_OK);
    compressed.resize(size);
    const std::string huge = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
                             chunk("IDAT", compressed) + chunk("IEND", "");
    writeBytes(dir / "huge.png", huge);
    EXPECT_TRUE(QrImage::read(dir / "huge.png").empty());

    // A code whose bytes are not UTF-8 is skipped.
    EXPECT_TRUE(QrImage::read(save(QrImage::make("\xFF\xFE\xFD bytes"), dir / "latin.png")).empty());
}

} // namespace
} // namespace vantrel
