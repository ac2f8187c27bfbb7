// The whole road of a document printed on this computer: `lp` hands it to a private cupsd,
// whose queue (made by the package's queue script) runs the vantrel backend, which hands it
// over the spool port to the driver in a process of its own; the driver files, queues,
// renders and prints it to the printer emulator over TCP. The emulator's decoded pages must
// equal the test's own rendering of the same PDF (MuPDF, placer, halftone) bit for bit. The
// crash test kills the driver with SIGKILL in the middle of a job and starts it again.
#include "Base/Json.h"
#include "Driver/AppSettings.h"
#include "Driver/ExpectedPage.h"
#include "Driver/ImagePageSource.h"
#include "Driver/PdfPageSource.h"
#include "Driver/TestPdf.h"
#include "DriverHostFixture.h"
#include "Jobs/JobStore.h"
#include "Platform/Defaults.h"
#include "Platform/PrinterSetup.h"
#include "PrivateCups.h"
#include "Support/PrinterEmulator.h"
#include "Support/PrivateNetwork.h"
#include "Support/StoredJobs.h"
#include "Support/TempDir.h"
#include "Support/TestKey.h"
#include "Support/TestProcess.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>

using namespace vantrel;
using test::eventually;
using test::filesBelow;
using test::PrivateCups;
using test::storedJobs;
namespace fs = std::filesystem;

namespace {

// A page of text, lines and gray fills; with `bleed`, a dark frame along the sheet's edges.
test::PdfPage textPage(int number, bool bleed = false) {
    std::string content = "BT /F1 28 Tf 72 760 Td (Page " + std::to_string(number) +
                          " of the quarterly report) Tj ET\n"
                          "BT /F1 11 Tf 72 720 Td 14 TL";
    for (int line = 0; line < 20; ++line)
        content += " (Line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog) '";
    content += " ET\n0.6 g 72 300 200 100 re f\n0.2 g 320 300 200 100 re f\n"
               "0 G 2 w 72 250 m 520 180 l S\n";
    if (bleed)
        content +=
            "0.1 g 0 0 595.28 6 re f 0 835.89 595.28 6 re f 0 0 6 841.89 re f 589.28 0 6 841.89 re f\n";
    return test::PdfPage(595.28, 841.89, content);
}

// A page of `w` × `h` points with a black frame `inset` points inside its edges and a line of
// text: a page cut off anywhere loses part of its frame.
test::PdfPage framedPage(double w, double h, double inset) {
    const std::string box = std::to_string(inset) + " " + std::to_string(inset) + " " +
                            std::to_string(w - 2 * inset) + " " + std::to_string(h - 2 * inset);
    return test::PdfPage(w, h,
                         "0 G 8 w " + box + " re S\nBT /F1 24 Tf " + std::to_string(inset + 30) + " " +
                             std::to_string(h / 2) + " Td (Framed page) Tj ET\n");
}

// A picture 1200 x `height` (800 unless named) with a black frame along its edges and a gray
// block, on a white or a transparent ground.
QImage framedPicture(QImage::Format format, bool transparent, int height = 800) {
    QImage picture(1200, height, format);
    picture.fill(transparent ? Qt::transparent : Qt::white);
    QPainter painter(&picture);
    painter.fillRect(0, 0, 1200, 40, Qt::black);
    painter.fillRect(0, height - 40, 1200, 40, Qt::black);
    painter.fillRect(0, 0, 40, height, Qt::black);
    painter.fillRect(1160, 0, 40, height, Qt::black);
    painter.fillRect(300, 300, 600, 200, QColor(0, 0, 0, 128));
    painter.end();
    return picture;
}

QByteArray encoded(const QImage& picture, const char* format, bool progressive = false) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(picture)) << writer.errorString().toStdString();
    return bytes;
}

void writeBytes(const fs::path& file, const QByteArray& bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.constData(), bytes.size());
}

// The same frame as a GIF of three colours (white, black, gray), written here: LZW codes of
// three bits, the code table cleared every two codes, before it would grow.
void writeGif(const fs::path& file, const QImage& picture) {
    std::string out = "GIF89a";
    const auto u16 = [&](int value) {
        out += static_cast<char>(value & 0xff);
        out += static_cast<char>(value >> 8);
    };
    u16(picture.width());
    u16(picture.height());
    out += std::string("\xf1\x00\x00", 3); // a table of four colours
    out += std::string("\xff\xff\xff\x00\x00\x00\x80\x80\x80\xff\xff\xff", 12);
    out += ',';
    u16(0);
    u16(0);
    u16(picture.width());
    u16(picture.height());
    out += '\0';
    out += '\x02'; // the smallest code size: codes 0-3 colours, 4 clear, 5 end
    std::string data;
    unsigned pending = 0;
    int bits = 0;
    const auto put = [&](unsigned code) {
        pending |= code << bits;
        bits += 3;
        for (; bits >= 8; bits -= 8, pending >>= 8)
            data += static_cast<char>(pending & 0xff);
    };
    int run = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (run++ % 2 == 0)
                put(4);
            const int gray = qGray(picture.pixel(x, y));
            put(gray < 64 ? 1 : gray < 192 ? 2 : 0);
        }
    }
    put(5);
    if (bits > 0)
        data += static_cast<char>(pending & 0xff);
    for (std::size_t i = 0; i < data.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - i);
        out += static_cast<char>(n);
        out.append(data, i, n);
    }
    out += '\0';
    out += ';';
    std::ofstream(file, std::ios::binary) << out;
}

// The pictures of the test, as the tools people use write them; each has the frame.
std::vector<std::string> writePictures(const fs::path& dir) {
    const QImage white = framedPicture(QImage::Format_RGB32, false);
    // A baseline JPEG without a JFIF or EXIF header: its first segment is a table (FF DB).
    QByteArray jpeg = encoded(white, "jpg");
    EXPECT_TRUE(jpeg.startsWith("\xff\xd8\xff\xe0"));
    jpeg.remove(2, 2 + ((static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5])));
    EXPECT_TRUE(jpeg.startsWith("\xff\xd8\xff\xdb"));
    writeBytes(dir / "headerless.jpg", jpeg);
    const QByteArray progressive = encoded(white, "jpg", true);
    EXPECT_TRUE(progressive.contains("\xff\xc2")) << "a progressive frame";
    writeBytes(dir / "progressive.jpg", progressive);
    // CMYK, as Ghostscript writes it (with an Adobe marker and a colour profile).
    std::ofstream(dir / "cmyk.ps") << "%!PS\n<< /PageSize [1200 800] >> setpagedevice\n"
                                      "0 0 0 1 setcmykcolor 0 0 1200 800 rectfill\n"
                                      "0 0 0 0 setcmykcolor 40 40 1120 720 rectfill\n"
                                      "0.2 0.3 0.1 0.4 setcmykcolor 300 300 600 200 rectfill showpage\n";
    const auto gs = test::runProgram({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=jpegcmyk",
                                      "-r72", "-o", (dir / "cmyk.jpg").string(), (dir / "cmyk.ps").string()});
    EXPECT_EQ(gs.status, 0) << gs.err;
    // Transparent, and stated at 150 dpi: wider than the paper at that size.
    QImage alpha = framedPicture(QImage::Format_ARGB32, true);
    alpha.setDotsPerMeterX(5906);
    alpha.setDotsPerMeterY(5906);
    writeBytes(dir / "alpha.png", encoded(alpha, "png"));
    const QByteArray deep = encoded(framedPicture(QImage::Format_RGBA64, false), "png");
    EXPECT_EQ(deep.at(24), 16) << "16 bits a sample";
    writeBytes(dir / "deep.png", deep);
    writeGif(dir / "frame.gif", white);
    writeBytes(dir / "heic-source.png", encoded(white, "png"));
    const auto heif = test::runProgram(
        {"heif-enc", "-q", "90", "-o", (dir / "photo.heic").string(), (dir / "heic-source.png").string()});
    EXPECT_EQ(heif.status, 0) << heif.err;
    // Square: as wide as the paper lets a picture be, up to the band's edge.
    writeBytes(dir / "square.png", encoded(framedPicture(QImage::Format_RGB32, false, 1200), "png"));
    return {"headerless.jpg", "progressive.jpg", "cmyk.jpg",   "alpha.png",
            "deep.png",       "frame.gif",       "photo.heic", "square.png"};
}

// Where a printed page differs from the bits expected: how many rows, the first and the last.
std::string differingRows(const test::EmulatedPage& page, const Bytes& expected) {
    if (page.bits.size() != expected.size())
        return std::to_string(page.bits.size()) + " bytes, not " + std::to_string(expected.size());
    const auto stride = static_cast<std::size_t>(page.bytesPerLine());
    std::size_t count = 0, first = 0, last = 0;
    for (std::size_t row = 0; row * stride < expected.size(); ++row) {
        const auto at = static_cast<std::ptrdiff_t>(row * stride);
        if (std::equal(expected.begin() + at, expected.begin() + at + static_cast<std::ptrdiff_t>(stride),
                       page.bits.begin() + at))
            continue;
        if (count++ == 0)
            first = row;
        last = row;
    }
    return std::to_string(count) + " rows (" + std::to_string(first) + " to " + std::to_string(last) + ")";
}

// Where a printed page has ink, and whether that ink is a whole frame: each side of its box
// holds a line of ink along nine tenths of that side, and the four lines are equally thick
// across their middles (a frame cut at an edge of the band is thinner there).
struct Ink {
    int left = -1, top = -1, right = -1, bottom = -1;
    bool framed = false;
    int thick[4] = {}; // left, right, top, bottom

    explicit Ink(const test::EmulatedPage& page) {
        const int bpl = page.bytesPerLine();
        std::vector<int> perRow(static_cast<std::size_t>(page.rows)),
            perColumn(static_cast<std::size_t>(page.width));
        for (int y = 0; y < page.rows; ++y) {
            const std::uint8_t* row = page.bits.data() + static_cast<std::size_t>(y) * bpl;
            for (int b = 0; b < bpl; ++b) {
                const std::uint8_t ink = static_cast<std::uint8_t>(~row[b]);
                if (ink == 0)
                    continue;
                perRow[static_cast<std::size_t>(y)] += std::popcount(ink);
                for (int bit = 0; bit < 8 && b * 8 + bit < page.width; ++bit) {
                    if (ink & (0x80 >> bit))
                        ++perColumn[static_cast<std::size_t>(b * 8 + bit)];
                }
            }
        }
        for (int y = 0; y < page.rows; ++y) {
            if (perRow[static_cast<std::size_t>(y)] > 0) {
                top = top < 0 ? y : top;
                bottom = y;
            }
        }
        for (int x = 0; x < page.width; ++x) {
            if (perColumn[static_cast<std::size_t>(x)] > 0) {
                left = left < 0 ? x : left;
                right = x;
            }
        }
        if (top < 0)
            return;
        const auto along = [](const std::vector<int>& counts, int from, int to, int length) {
            for (int i = std::max(from, 0); i <= to && i < static_cast<int>(counts.size()); ++i) {
                if (counts[static_cast<std::size_t>(i)] * 10 >= length * 9)
                    return true;
            }
            return false;
        };
        const int width = right - left + 1, height = bottom - top + 1;
        thick[0] = page.inkFrom(left, (top + bottom) / 2, 1, 0);
        thick[1] = page.inkFrom(right, (top + bottom) / 2, -1, 0);
        thick[2] = page.inkFrom((left + right) / 2, top, 0, 1);
        thick[3] = page.inkFrom((left + right) / 2, bottom, 0, -1);
        const auto [thinnest, thickest] = std::minmax_element(std::begin(thick), std::end(thick));
        framed = along(perColumn, left, left + 60, height) && along(perColumn, right - 60, right, height) &&
                 along(perRow, top, top + 60, width) && along(perRow, bottom - 60, bottom, width) &&
                 *thickest - *thinnest <= 6;
    }
    // Ink reaches the band's first or last column, or the page's first or last row: the page
    // runs past what prints.
    bool touchesEdge(const test::EmulatedPage& page) const {
        return top >= 0 && (left == 0 || top == 0 || right == page.width - 1 || bottom == page.rows - 1);
    }
};

// Points the printing system's tools (lpstat, lpadmin), in this process and its children, at
// the private cupsd for the object's life.
class CupsServer {
public:
    // No other thread reads the environment while the test sets it.
    explicit CupsServer(const std::string& host) {
        ::setenv("CUPS_SERVER", host.c_str(), 1); // NOLINT(concurrency-mt-unsafe)
    }
    ~CupsServer() { ::unsetenv("CUPS_SERVER"); } // NOLINT(concurrency-mt-unsafe)
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;
};

// The queue as the settings screen sets it up: the package's queue script and PPD, root's alone,
// run through a stand-in for pkexec that runs the command as it is (pkexec asks a person).
PrinterSetup queueSetup(const fs::path& folder) {
    PrinterSetup::Programs programs;
    programs.script = (folder / "queues.sh").string();
    fs::copy_file(VANTREL_QUEUE_SCRIPT, programs.script, fs::copy_options::overwrite_existing);
    fs::copy_file(VANTREL_QUEUE_PPD, folder / "kel-vantrel.ppd", fs::copy_options::overwrite_existing);
    ::chmod(programs.script.c_str(), 0755);
    programs.pkexec = (folder / "pkexec").string();
    std::ofstream(programs.pkexec) << "#!/bin/sh\nexec \"$@\"\n";
    ::chmod(programs.pkexec.c_str(), 0755);
    return PrinterSetup(programs);
}

// The queue script says only what a person setting the queue up can act on: the printing
// system's notice that PPD queues are deprecated stays out, its errors come through.
TEST(QueueScript, SaysNothingOfThePrintingSystemsDeprecationButItsErrorsComeThrough) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a private cupsd needs root";
    test::enterPrivateNetwork();
    PrivateCups cups;
    ASSERT_TRUE(cups.start()) << cups.errorLog();
    test::TempDir work;
    queueSetup(work.path());
    const std::string script = (work / "queues.sh").string();
    {
        CupsServer server(cups.host());
        const auto made = PrinterSetup::run(script, {"install"});
        EXPECT_EQ(made.status, 0) << made.output;
        EXPECT_EQ(made.output, "");
        EXPECT_EQ(cups.tool({"lpstat", "-p", PrinterSetup::queueName}).status, 0);
    }
    {
        CupsServer server((work / "no-cupsd").string());
        const auto failed = PrinterSetup::run(script, {"install"});
        EXPECT_NE(failed.status, 0);
        EXPECT_NE(failed.output.find("lpadmin: "), std::string::npos) << failed.output;
        EXPECT_EQ(failed.output.find("deprecated"), std::string::npos) << failed.output;
    }
}

class DriverRoad : public test::DriverHostTest {
protected:
    DriverRoad() : DriverHostTest("a private cupsd that runs backends as lp needs root") {}

    PrivateCups cups;
    test::TempDir home;
    std::optional<CupsServer> server;
    test::BackgroundProgram host;

    void SetUp() override {
        DriverHostTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(cups.start()) << cups.errorLog();
        server.emplace(cups.host());
        ASSERT_EQ(queueSetup(work.path()).run(PrinterSetup::Action::install), std::nullopt);
        startHost();
    }
    void TearDown() override {
        host.stop();
        server.reset();
    }

    void startHost() { DriverHostTest::startHost(host, home.path()); }
    std::string logText() const {
        std::string all;
        for (const auto& file : filesBelow(home / "data" / "logs"))
            all += test::contentOf(file);
        return all;
    }

    // Prints `file` with lp; gives the CUPS job number.
    int lp(const fs::path& file, const std::string& title, int copies = 1) {
        return cups.print(PrinterSetup::queueName, file, title, copies);
    }
    // Prints `file` with lp and these -o options; gives the CUPS job number.
    int lp(const fs::path& file, const std::string& title, const std::vector<std::string>& options) {
        std::vector<std::string> argv{"lp", "-d", PrinterSetup::queueName, "-t", title};
        for (const auto& option : options)
            argv.insert(argv.end(), {"-o", option});
        argv.push_back(file.string());
        const auto result = cups.tool(argv);
        EXPECT_EQ(result.status, 0) << result.err;
        const auto dash = result.out.find(std::string(PrinterSetup::queueName) + "-");
        return dash == std::string::npos
                   ? -1
                   : std::atoi(result.out.c_str() + dash + std::strlen(PrinterSetup::queueName) + 1);
    }
    // The PDF the queue's filters make of `file` with these -o options: what the backend
    // hands to the driver.
    fs::path filtered(const fs::path& file, const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv{"cupsfilter", "-p", VANTREL_QUEUE_PPD, "-m",
                                      "application/vnd.cups-pdf"};
        for (const auto& option : options)
            argv.insert(argv.end(), {"-o", option});
        argv.push_back(file.string());
        const auto result = test::runProgram(argv);
        EXPECT_EQ(result.status, 0) << result.err;
        const fs::path pdf = work / (file.filename().string() + ".filtered.pdf");
        std::ofstream(pdf, std::ios::binary) << result.out;
        return pdf;
    }
    // The driver's record of the job named `title`, once it ended (null when it did not).
    std::shared_ptr<JobRecord> finished(const std::string& title) const { return ended(home.path(), title); }
    // Prints each picture with lp and these options; each must reach the driver as it is and
    // print as the app's own picture route prints it on `paper`: fitted whole, frame and all.
    void expectPicturesPrinted(const std::vector<std::string>& pictures,
                               const std::vector<std::string>& options, Paper paper) {
        const PrintSettings settings =
            AppSettings(std::make_shared<Defaults>(home / "defaults.json")).printSettings();
        for (const auto& name : pictures) {
            const std::string title = name + " on " + std::string(Papers::key(paper));
            SCOPED_TRACE(title);
            const std::size_t before = printer->pages().size();
            ASSERT_GT(lp(work / name, title, options), 0);
            const auto job = finished(title);
            ASSERT_TRUE(job) << cups.errorLog() << hostOutput();
            EXPECT_EQ(job->state(), JobState::printed) << job->message();
            ASSERT_TRUE(printer->waitUntil([&] { return printer->pages().size() == before + 1; }));
            const auto page = printer->pages().back();
            ASSERT_TRUE(page.ok()) << page.fault;
            EXPECT_EQ(page.rows, PageGeometry::forPage(Papers::widthPt(paper), Papers::heightPt(paper)).rows);
            const Ink ink(page);
            EXPECT_TRUE(ink.framed) << ink.left << "," << ink.top << " - " << ink.right << "," << ink.bottom
                                    << ", sides " << ink.thick[0] << " " << ink.thick[1] << " "
                                    << ink.thick[2] << " " << ink.thick[3];
            // A picture as wide as the paper allows lies on the band's first column (Letter's last
            // too): its frame, as thick there as elsewhere, shows nothing was cut.
            ImagePageSource source({work / name}, paper, PageTurn::automatic);
            EXPECT_TRUE(page.bits == test::expectedBits(source, 0, settings))
                << "differs from the picture printed by the app's own route";
        }
        EXPECT_EQ(logText().find(" E "), std::string::npos) << logText();
        EXPECT_EQ(cups.errorLog().find("imagetopdf"), std::string::npos)
            << "no picture went through a filter";
    }
    // Checks the emulator's pages from `first` on against the PDF's pages `indexes`.
    void expectPages(std::size_t first, const fs::path& pdf, const std::vector<std::int64_t>& indexes) {
        const PrintSettings settings =
            AppSettings(std::make_shared<Defaults>(home / "defaults.json")).printSettings();
        PdfPageSource source(pdf, std::nullopt, PageTurn::automatic);
        const auto pages = printer->pages();
        ASSERT_GE(pages.size(), first + indexes.size());
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            SCOPED_TRACE("printed page " + std::to_string(first + i));
            const auto& page = pages[first + i];
            ASSERT_TRUE(page.ok()) << page.fault;
            const Bytes expected = test::expectedBits(source, indexes[i], settings);
            ASSERT_EQ(page.bits.size(), expected.size());
            EXPECT_TRUE(page.bits == expected) << "the printed page differs from the page rendered here";
        }
    }
};

} // namespace

TEST_F(DriverRoad, APdfPrintedWithLpReachesThePrinterBitForBit) {
    const fs::path pdf = work / "report.pdf";
    test::writePdf(pdf, {textPage(1), textPage(2), textPage(3, /*bleed=*/true)});
    const int cupsJob = lp(pdf, "Quarterly report", 2);
    ASSERT_GT(cupsJob, 0);

    const auto job = finished("Quarterly report");
    ASSERT_TRUE(job) << cups.errorLog() << hostOutput();
    EXPECT_EQ(job->state(), JobState::printed) << job->message();
    EXPECT_EQ(job->pagesPrinted(), 6);
    EXPECT_FALSE(job->doc()) << "a printed job keeps no document";
    ASSERT_TRUE(printer->waitUntil([&] { return printer->pages().size() == 6; }));
    // Two copies, collated, each page as the queue's filters made it.
    const fs::path printed = filtered(pdf);
    expectPages(0, printed, {0, 1, 2, 0, 1, 2});
    EXPECT_EQ(printer->jobRequests().at(0).name, "Quarterly report");

    EXPECT_TRUE(eventually([&] { return cups.jobState(cupsJob) == IPP_JSTATE_COMPLETED; }))
        << cups.errorLog();
    EXPECT_NE(cups.errorLog().find("Sent to the KEL VANTREL app (" + job->id() + ")"), std::string::npos);
    const std::string log = logText();
    const std::string from = " I job " + job->id() + ": from the Linux printer KEL VANTREL (CUPS job " +
                             std::to_string(cupsJob) + ", ";
    ASSERT_NE(log.find(from), std::string::npos) << log;
    // The size of the PDF the filters made, two copies of it.
    const std::string rest = log.substr(log.find(from) + from.size());
    EXPECT_EQ(rest.find(" B, 2 copies)\n"), rest.find_first_not_of("0123456789")) << log;
    EXPECT_NE(
        log.find(" I job " + job->id() + ": queued Quarterly report (wifi, printer VT24A0001234) x2 copies"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find(" E "), std::string::npos) << log;
    EXPECT_TRUE(filesBelow(home / "data" / "jobs").empty());
    EXPECT_TRUE(filesBelow(home / "data" / "incoming").empty());
}

TEST_F(DriverRoad, EveryKindOfDocumentPrintsWholeOnThePaperChosen) {
    std::ofstream(work / "notes.txt") << "Notes for the meeting\n\n"
                                      << std::string(300, 'w') << "\n"
                                      << "1. paper sizes\n2. copies\n";
    std::ofstream(work / "drawing.ps") << "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 595 842\n%%Pages: 1\n"
                                          "%%EndComments\n%%Page: 1 1\n8 setlinewidth 0 setgray\n"
                                          "30 30 535 782 rectstroke\n/Helvetica findfont 24 scalefont "
                                          "setfont 60 420 moveto (Framed page) show\nshowpage\n%%EOF\n";
    test::writePdf(work / "a3.pdf", {framedPage(841.89, 1190.55, 30)});
    test::writePdf(work / "letter.pdf", {framedPage(612, 792, 20)});
    test::writePdf(work / "a4.pdf", {framedPage(595.28, 841.89, 30)});

    struct Case {
        const char* file;
        std::vector<std::string> options;
        bool framed;
        int rows; // of the sheet the page is printed on
    } cases[] = {
        {"notes.txt", {}, false, 7015}, {"drawing.ps", {}, true, 7015},           {"a3.pdf", {}, true, 7015},
        {"letter.pdf", {}, true, 7015}, {"a4.pdf", {"media=Letter"}, true, 6600},
    };
    const PrintSettings settings =
        AppSettings(std::make_shared<Defaults>(home / "defaults.json")).printSettings();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::size_t before = printer->pages().size();
        ASSERT_GT(lp(work / c.file, c.file, c.options), 0);
        const auto job = finished(c.file);
        ASSERT_TRUE(job) << cups.errorLog() << hostOutput();
        EXPECT_EQ(job->state(), JobState::printed) << job->message();
        ASSERT_TRUE(printer->waitUntil([&] { return printer->pages().size() == before + 1; }));
        const auto page = printer->pages().back();
        ASSERT_TRUE(page.ok()) << page.fault;
        EXPECT_EQ(page.width, 4736);
        EXPECT_EQ(page.rows, c.rows);

        const Ink ink(page);
        EXPECT_GT(ink.top, 0) << "a page with no ink";
        EXPECT_FALSE(ink.touchesEdge(page))
            << "cut off at " << ink.left << "," << ink.top << " - " << ink.right << "," << ink.bottom;
        EXPECT_EQ(ink.framed, c.framed)
            << ink.left << "," << ink.top << " - " << ink.right << "," << ink.bottom;

        // What printed is the filters' PDF, page for page.
        PdfPageSource source(filtered(work / c.file, c.options), std::nullopt, PageTurn::automatic);
        ASSERT_EQ(source.pageCount(), 1);
        const Bytes expected = test::expectedBits(source, 0, settings);
        EXPECT_TRUE(page.bits == expected)
            << "differs from the filtered PDF in " << differingRows(page, expected);
    }
    EXPECT_EQ(logText().find(" E "), std::string::npos) << logText();
}

TEST_F(DriverRoad, EveryPictureTheAppReadsPrintsUnconvertedFittedToTheQueuesPaper) {
    expectPicturesPrinted(writePictures(work.path()), {}, Paper::a4);
}

TEST_F(DriverRoad, EveryPictureTheAppReadsPrintsUnconvertedFittedToThePaperChosen) {
    expectPicturesPrinted(writePictures(work.path()), {"media=Letter"}, Paper::letter);
}

TEST_F(DriverRoad, ADocumentTheFiltersCannotConvertEndsItsJobWithTheReason) {
    const fs::path whole = work / "whole.pdf";
    test::writePdf(whole, {textPage(1)});
    const std::string text = test::contentOf(whole);
    std::ofstream(work / "damaged.pdf", std::ios::binary) << text.substr(0, text.size() / 3);
    const int cupsJob = lp(work / "damaged.pdf", "Damaged");
    ASSERT_GT(cupsJob, 0);
    // Ended, not stopped for good: the next job needs nobody to cancel this one.
    EXPECT_TRUE(eventually([&] {
        const auto state = cups.jobState(cupsJob);
        return state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED;
    })) << cups.errorLog();
    EXPECT_NE(cups.jobAttribute(cupsJob, "job-state-reasons"), "job-stopped");
    // The message says why: the filter's own line, which the printing system keeps first.
    const std::string message = cups.jobAttribute(cupsJob, "job-printer-state-message");
    EXPECT_NE(message.find("damaged"), std::string::npos) << message;
    EXPECT_NE(cups.errorLog().find("Nothing to print - the printing system could not convert the document"),
              std::string::npos)
        << cups.errorLog();
    EXPECT_NE(cups.printer(PrinterSetup::queueName).state, IPP_PSTATE_STOPPED);
    EXPECT_TRUE(storedJobs(home / "data" / "jobs.jsonl").empty());

    ASSERT_GT(lp(whole, "After the damaged one"), 0);
    const auto job = finished("After the damaged one");
    ASSERT_TRUE(job) << cups.errorLog() << hostOutput();
    EXPECT_EQ(job->state(), JobState::printed) << job->message();
}

TEST_F(DriverRoad, ALandscapePageTurnsTheSameWayThroughLpAsThroughTheAppsOwnRoute) {
    // A mark in the page's top left corner.
    const fs::path pdf = work / "landscape.pdf";
    test::writePdf(pdf, {test::PdfPage(841.89, 595.28, "0 g 40 475 80 80 re f")});
    ASSERT_GT(lp(pdf, "Landscape"), 0);
    const auto job = finished("Landscape");
    ASSERT_TRUE(job) << cups.errorLog() << hostOutput();
    EXPECT_EQ(job->state(), JobState::printed) << job->message();
    ASSERT_TRUE(printer->waitUntil([&] { return printer->pages().size() == 1; }));
    const auto page = printer->pages().back();
    ASSERT_TRUE(page.ok()) << page.fault;
    const Ink throughLp(page);
    ASSERT_GE(throughLp.top, 0);

    const auto run = test::runProgram({VANTREL_PRINT_PROGRAM, "--out", (work / "pages").string(), "--home",
                                       (work / "print-home").string(), pdf.string()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const QImage printed = QImage(QString::fromStdString((work / "pages" / "page-1.png").string()))
                               .convertToFormat(QImage::Format_Grayscale8);
    ASSERT_FALSE(printed.isNull());
    int left = printed.width(), right = -1, top = printed.height(), bottom = -1;
    for (int y = 0; y < printed.height(); ++y) {
        const uchar* row = printed.constScanLine(y);
        for (int x = 0; x < printed.width(); ++x) {
            if (row[x] < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    ASSERT_GE(right, 0) << "no mark through vantrel-print";
    // The page turned clockwise onto the sheet: its top left corner comes to the sheet's top right.
    const auto corner = [](int x0, int y0, int x1, int y1, int width, int height) {
        return std::string((y0 + y1) / 2 < height / 2 ? "top " : "bottom ") +
               ((x0 + x1) / 2 < width / 2 ? "left" : "right");
    };
    EXPECT_EQ(corner(left, top, right, bottom, printed.width(), printed.height()), "top right");
    EXPECT_EQ(corner(throughLp.left, throughLp.top, throughLp.right, throughLp.bottom, page.width, page.rows),
              "top right");
}

TEST_F(DriverRoad, ADocumentThatReachesTheBackendUnconvertedFailsWithItsLine) {
    // Sent raw, nothing converts it: the backend refuses it before the driver sees it.
    std::ofstream(work / "notes.txt") << "Notes for the meeting\n";
    const int cupsJob = lp(work / "notes.txt", "Sent raw", std::vector<std::string>{"raw"});
    ASSERT_GT(cupsJob, 0);
    EXPECT_TRUE(eventually([&] { return cups.jobState(cupsJob) == IPP_JSTATE_CANCELED; })) << cups.errorLog();
    EXPECT_NE(cups.errorLog().find("The file cannot be printed - it is not a document the printer can take"),
              std::string::npos)
        << cups.errorLog();
    EXPECT_NE(cups.printer(PrinterSetup::queueName).state, IPP_PSTATE_STOPPED);
    EXPECT_TRUE(storedJobs(home / "data" / "jobs.jsonl").empty());

    // The queue goes on with the next job.
    const fs::path pdf = work / "after.pdf";
    test::writePdf(pdf, {textPage(1)});
    ASSERT_GT(lp(pdf, "After the raw one"), 0);
    const auto job = finished("After the raw one");
    ASSERT_TRUE(job) << cups.errorLog() << hostOutput();
    EXPECT_EQ(job->state(), JobState::printed) << job->message();
}

TEST_F(DriverRoad, ADriverKilledMidJobResumesItsJobsWhenItStartsAgain) {
    const fs::path one = work / "one.pdf", three = work / "three.pdf";
    test::writePdf(one, {textPage(9)});
    test::writePdf(three, {textPage(1), textPage(2), textPage(3)});
    ASSERT_GT(lp(one, "Printed before"), 0);
    ASSERT_TRUE(finished("Printed before")) << hostOutput();

    // The printer takes the first page of the next job and then holds on to the second.
    std::atomic<bool> holding{true}, held{false};
    const std::size_t before = printer->pages().size();
    printer->on(test::EmuType::PAGE_BEGIN, [&](test::EmuSession&, const test::EmuFrame& frame) {
        test::EmuCursor in(frame.payload);
        in.bytes(12); // width, rows, dpi, 1, encoding, coded length
        if (!holding || in.u16() != 2)
            return false;
        held = true;
        return true;
    });
    ASSERT_GT(lp(three, "Killed while printing"), 0);
    ASSERT_TRUE(eventually([&] { return held.load(); })) << hostOutput();
    ASSERT_GT(lp(one, "Killed while queued"), 0);
    ASSERT_TRUE(eventually([&] {
        for (const auto& [id, job] : storedJobs(home / "data" / "jobs.jsonl")) {
            if (job->name() == "Killed while queued")
                return true;
        }
        return false;
    })) << hostOutput();
    host.kill();
    ASSERT_EQ(printer->pages().size(), before + 1);

    holding = false;
    startHost();
    const auto printing = finished("Killed while printing");
    const auto queued = finished("Killed while queued");
    ASSERT_TRUE(printing && queued) << hostOutput();
    EXPECT_EQ(printing->state(), JobState::printed) << printing->message();
    EXPECT_EQ(printing->pagesPrinted(), 3);
    EXPECT_EQ(queued->state(), JobState::printed) << queued->message();
    ASSERT_TRUE(printer->waitUntil([&] { return printer->pages().size() == before + 5; }));
    // The held job printed again from its first page, then the queued one.
    expectPages(before + 1, filtered(three), {0, 1, 2});
    expectPages(before + 4, filtered(one), {0});

    const auto jobs = storedJobs(home / "data" / "jobs.jsonl");
    EXPECT_EQ(jobs.size(), 3u);
    for (const auto& [id, job] : jobs)
        EXPECT_EQ(job->state(), JobState::printed) << job->name();
    EXPECT_NE(logText().find(" I jobs: 2 unfinished job(s) from before - printed again"), std::string::npos);
    EXPECT_TRUE(filesBelow(home / "data" / "jobs").empty());
    EXPECT_TRUE(filesBelow(home / "data" / "incoming").empty());
}

TEST(QueueSetup, TheQueueScriptSetsUpAndRemovesTheQueuesOfAPrivateCupsd) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a private cupsd that runs backends as lp needs root";
    PrivateCups cups;
    test::TempDir work;
    ASSERT_TRUE(cups.start()) << cups.errorLog();
    const CupsServer server(cups.host());
    const PrinterSetup setup = queueSetup(work.path());
    EXPECT_FALSE(setup.installed());
    EXPECT_FALSE(setup.needsUpdate());

    // An earlier version's queue: set up again, it gives way to the current one.
    cups.addQueue(PrinterSetup::oldUsbQueue, "vantrel:/usb");
    EXPECT_TRUE(setup.installed());
    EXPECT_TRUE(setup.needsUpdate());
    EXPECT_EQ(setup.run(PrinterSetup::Action::install), std::nullopt);
    EXPECT_TRUE(setup.installed());
    EXPECT_FALSE(setup.needsUpdate());
    const auto devices = cups.tool({"lpstat", "-v"});
    EXPECT_EQ(devices.out, "device for KEL_VANTREL: vantrel:/wifi\n") << devices.err;
    EXPECT_EQ(cups.attribute(PrinterSetup::queueName, "printer-error-policy"), "abort-job");
    EXPECT_EQ(cups.attribute(PrinterSetup::queueName, "printer-is-shared"), "false");
    EXPECT_EQ(cups.attribute(PrinterSetup::queueName, "printer-op-policy"), "authenticated");
    EXPECT_EQ(cups.attribute(PrinterSetup::queueName, "printer-make-and-model"), "KEL VANTREL");
    EXPECT_EQ(cups.attribute(PrinterSetup::queueName, "media-default"), "iso_a4_210x297mm");

    // The current queue made raw by hand, as earlier instructions said: set up again, it takes
    // the package's PPD.
    EXPECT_EQ(setup.run(PrinterSetup::Action::uninstall), std::nullopt);
    cups.addQueue(PrinterSetup::queueName, "vantrel:/wifi");
    EXPECT_TRUE(setup.installed());
    EXPECT_TRUE(setup.needsUpdate());
    EXPECT_EQ(setup.run(PrinterSetup::Action::install), std::nullopt);
    EXPECT_FALSE(setup.needsUpdate());
    EXPECT_EQ(cups.attribute(PrinterSetup::queueName, "printer-make-and-model"), "KEL VANTREL");

    // Set up twice is still one queue.
    EXPECT_EQ(setup.run(PrinterSetup::Action::install), std::nullopt);
    EXPECT_EQ(cups.tool({"lpstat", "-v"}).out, "device for KEL_VANTREL: vantrel:/wifi\n");

    cups.addQueue(PrinterSetup::oldWifiQueue, "vantrel:/wifi");
    EXPECT_EQ(setup.run(PrinterSetup::Action::uninstall), std::nullopt);
    EXPECT_FALSE(setup.installed());
    EXPECT_FALSE(setup.needsUpdate());
    EXPECT_EQ(cups.tool({"lpstat", "-v"}).out, "");
}
