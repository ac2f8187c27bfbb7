// The print-a-file window's states: a refused pick, a PDF, pictures, a spreadsheet, two-sided
// printing refused for two printers, and the preparing window. Documents are drawn here with
// QPdfWriter and QImage; the previews are the real preview worker's.
#include "Office/OfficeConverter.h"
#include "PrintFile/OptionsPane.h"
#include "PrintFile/PrepareWindow.h"
#include "PrintFile/PrintFileWindow.h"
#include "PrivateFolder.h"
#include "ScreenRegistry.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPdfWriter>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace vantrel::screens {

namespace {

namespace fs = std::filesystem;

// Draws the print-a-file window, and the preparing window, in each of their states. ScreenHost
// stands in for the application with a fixed list of printers; each window state builds a FilePick
// and a target list and hands both to render, which opens the window and waits for its previews
// before grabbing it. The reports and photos are made once in a folder shared by the states, and
// later calls reuse the files already there.
class ScreenHost final : public PrintFileHost {
public:
    std::vector<PrinterDirectory::Entry> targets;
    std::vector<PrinterDirectory::Entry> printTargets() override { return targets; }
    PrintSettings printSettings() override { return {}; }
    // The first target counts as the chosen printer, so the order of the list given to render
    // matters. An empty list gives an empty serial.
    std::string chosenSerial() override { return targets.empty() ? "" : targets.front().serial; }
    std::optional<BoardInfo> usbBoard() override { return std::nullopt; }
    // Returns a token that is not null though nothing stands behind it, as no search for printers
    // runs here.
    std::shared_ptr<void> watch() override { return std::make_shared<int>(0); }
    void lookOutside() override {}
    bool sweeping() override { return false; }
    void saveDefaultPrintOptions(const JobPrintOptions&) override {}
};

fs::path folder() {
    // Created on first use and kept until the program ends, so paths handed out earlier stay valid
    // for later states.
    static const PrivateFolder dir("vantrel-screens-print");
    return dir.path();
}

// A short report of `pages` A4 pages: a title, lines of text and a grey chart.
fs::path report(int pages) {
    // The page count is part of the name, so the reports of 2, 3 and 4 pages do not take each
    // other's place in the shared folder.
    const fs::path file = folder() / ("report-" + std::to_string(pages) + ".pdf");
    if (fs::exists(file))
        return file;
    QPdfWriter writer(QString::fromStdString(file.string()));
    writer.setPageSize(QPageSize(QPageSize::A4));
    // At 72 dots per inch one painter unit is one point, so the coordinates below are points on a
    // page of about 595 by 842.
    writer.setResolution(72);
    // Declared after the writer and so destroyed before it, which ends the painting and completes
    // the PDF by the time the caller gets the path.
    QPainter p(&writer);
    for (int page = 0; page < pages; ++page) {
        // The writer starts on its first page already; a call for page 0 too would leave a blank
        // page in front.
        if (page > 0)
            writer.newPage();
        p.setFont(QFont(QStringLiteral("Noto Sans"), 22, QFont::Bold));
        p.drawText(QPointF(50, 80), QStringLiteral("Quarterly report – page %1").arg(page + 1));
        p.setFont(QFont(QStringLiteral("Noto Sans"), 10));
        // The baselines run from 120 to 120 + 21 * 16 = 456, which keeps the text above the
        // tallest bar, whose top is at 720 - 225 = 495.
        for (int line = 0; line < 22; ++line)
            p.drawText(QPointF(50, 120 + line * 16),
                       QStringLiteral("Line %1: sales, orders and stock moved as planned this quarter.")
                           .arg(line + 1));
        // All bars stand on y = 720. Their heights grow from 50 to 225 and their grey values from
        // 40 to 215, so the tallest is also the lightest.
        for (int bar = 0; bar < 8; ++bar)
            p.fillRect(QRectF(60 + bar * 55, 720 - (bar + 2) * 25, 36, (bar + 2) * 25),
                       QColor::fromHsv(0, 0, 40 + bar * 25));
    }
    return file;
}

std::vector<fs::path> photos() {
    std::vector<fs::path> out;
    for (int i = 0; i < 4; ++i) {
        const fs::path file = folder() / ("photo-" + std::to_string(i) + ".png");
        if (!fs::exists(file)) {
            // Even pictures are 900 by 600 and odd ones 600 by 900, so the window gets both
            // orientations in one pick.
            QImage image(i % 2 ? 600 : 900, i % 2 ? 900 : 600, QImage::Format_RGB32);
            QPainter p(&image);
            QLinearGradient sky(0, 0, 0, image.height());
            sky.setColorAt(0, QColor(120, 170, 230));
            sky.setColorAt(1, QColor(250, 240, 210));
            p.fillRect(image.rect(), sky);
            p.setBrush(QColor(60, 110, 60));
            p.setPen(Qt::NoPen);
            // The ellipse is centred on the bottom edge, so only its upper half falls inside the
            // picture.
            p.drawEllipse(QPointF(image.width() * 0.3, image.height()), image.width() * 0.6,
                          image.height() * 0.35);
            p.setBrush(QColor(240, 200, 40));
            // The radius grows from 50 to 80 over the four pictures, which tells apart those of
            // the same shape.
            p.drawEllipse(QPointF(image.width() * 0.75, image.height() * 0.25), 50 + i * 10, 50 + i * 10);
            image.save(QString::fromStdString(file.string()));
        }
        // Added whether the file was just drawn or found from an earlier call, so the list has
        // four entries either way.
        out.push_back(file);
    }
    return out;
}

// Makes one directory entry. With cable set the entry carries no board at all, so the duplex and
// remote flags then have no effect; they count only for a printer without the cable.
PrinterDirectory::Entry printer(const std::string& serial, const std::string& name, bool duplex, bool cable,
                                bool remote = false) {
    BoardInfo board;
    board.serial = serial;
    board.duplex = duplex;
    board.viaRemote = remote;
    return {serial, cable ? std::nullopt : std::optional<BoardInfo>(board), cable, name};
}

// Opens the window on a screen of 1440 x 875, waits for the stage and thumbnails, and draws it.
QImage render(FilePick pick, std::vector<PrinterDirectory::Entry> targets,
              const std::function<void(PrintFileWindow&)>& setUp = {}) {
    auto host = std::make_shared<ScreenHost>();
    host->targets = std::move(targets);
    PrintFileWindow::Parts parts;
    parts.screen = QRect(0, 0, 1440, 875);
    // The first callback answers false and the second does nothing, so drawing a state sends
    // nothing to a printer.
    PrintFileWindow window(
        std::move(pick), host, [](const PrintChoice&) { return false; }, [](bool) {}, parts);
    window.show();
    if (setUp)
        setUp(window);
    window.start();
    // Bounds the wait. If the previews are not there after 60 seconds, the window is drawn as it
    // stands and no error is raised.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Tells whether the window has everything it will draw: the big preview of the current page
    // and a thumbnail for each visible page. A page that failed counts as finished, since waiting
    // longer for it would only use up the deadline.
    auto ready = [&] {
        // A refused pick gets no previews, so it is ready at once; this has to come before the
        // checks on the current page.
        if (window.model().pick().error)
            return true;
        auto& model = window.model();
        if (!model.worker().big(model.cur.get()) && !model.worker().failed(model.cur.get()))
            return false;
        for (auto page : model.visible) {
            if (!model.worker().thumb(page) && !model.worker().failed(page))
                return false;
        }
        // With no visible pages the loop above passes without checking anything, so an empty list
        // means the pages are still to come.
        return !model.visible.empty();
    };
    // Events must be handled here because no event loop is running while this function waits. The
    // 20 ms pause keeps the wait from taking a whole core.
    while (!ready() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        window.refresh();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A preview may have arrived after the last refresh in the loop and been what made ready()
    // true; this brings it into the widgets before the grab.
    window.refresh();
    QCoreApplication::processEvents();
    const QImage image = window.grab().toImage();
    window.close();
    return image;
}

// The page count is taken from the caller and not read from the file, so it must match the number
// given to report().
FilePick pdfPick(const fs::path& file, std::int64_t pages) {
    FilePick pick;
    pick.name = file.filename().string();
    pick.kind = "pdf";
    pick.files = {file.string()};
    pick.pages = pages;
    return pick;
}

const std::string serialA = "A1B2C3D4E5F6";
const std::string serialB = "0F1E2D3C4B5A";

// The error alone makes this state: there are no files and no printers, and render leaves its wait
// at the first check.
const Register refused{"printfile", "refused", [] {
                           FilePick pick;
                           pick.name = "Budget 2027.numbers";
                           pick.error = "file.bad";
                           return render(pick, {});
                       }};
const Register pdf{"printfile", "pdf", [] {
                       return render(pdfPick(report(3), 3), {printer(serialA, "Office Vantrel", true, false)},
                                     [](PrintFileWindow& window) { window.model().togglePage(1); });
                   }};
const Register pictures{"printfile", "pictures", [] {
                            FilePick pick;
                            // The "+3" counts the pictures after the first, in line with the four
                            // files and four pages below.
                            pick.name = "photo-0.png (+3)";
                            pick.kind = "images";
                            for (const auto& file : photos())
                                pick.files.push_back(file.string());
                            pick.pages = 4;
                            return render(pick, {printer(serialA, "Office Vantrel", false, true)});
                        }};
const Register spreadsheet{
    "printfile", "spreadsheet", [] {
        // Static, so it is built once and outlives the sessions made with it. Its settings call
        // folder() while it is being built, so the folder is complete first and, at exit, is
        // removed after the converter is gone.
        static OfficeConverter converter([] {
            OfficeConverter::Settings settings;
            settings.cacheDir = folder() / "cache";
            return settings;
        }());
        // The previews come from a ready-made two-page PDF; only the name, session and layout
        // below make it a spreadsheet, so Stock.xlsx is not created here.
        FilePick pick = pdfPick(report(2), 2);
        pick.name = "Stock.xlsx";
        pick.office = std::make_shared<OfficeSession>(converter, folder() / "Stock.xlsx", folder() / "work",
                                                      folder() / "work/in.xlsx");
        // The 2 agrees with the two pages of the report drawn above; change them together.
        pick.officeInfo =
            OfficeLayoutInfo{OfficeKind::calc,
                             2,
                             {{0, "Summary", 1, true}, {1, "Warehouse", 1, false}, {2, "Notes", 0, false}}};
        return render(pick, {printer(serialA, "Office Vantrel", false, false)});
    }};
// The first printer can print on both sides and the second, reached remotely, cannot. The first is
// also the one the host reports as chosen.
const Register duplexRefused{"printfile", "duplex-refused", [] {
                                 return render(pdfPick(report(4), 4),
                                               {printer(serialA, "Office Vantrel", true, false),
                                                printer(serialB, "Front desk", false, false, true)},
                                               [](PrintFileWindow& window) {
                                                   window.model().selectAllOrNone();
                                                   window.model().setDuplex(true);
                                               });
                             }};
const Register preparing{"printfile", "preparing", [] {
                             PrepareWindow window(
                                 "Annual accounts with a rather long name – final draft 3.docx", [] {});
                             window.show();
                             QCoreApplication::processEvents();
                             const QImage image = window.grab().toImage();
                             // Called only after the grab, so the picture shows the window while
                             // the work is still under way.
                             window.setDone();
                             window.close();
                             return image;
                         }};

} // namespace

} // namespace vantrel::screens
