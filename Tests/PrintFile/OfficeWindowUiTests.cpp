// A Word document through Debian's LibreOffice (a private profile under the test's folder) in
// the print-a-file window over the real driver and the printer emulator: turned landscape, printed
// and closed, its work folder goes and the job still prints; a window closed while a layout runs
// keeps the work folder until that layout has ended.
#include "Driver/Driver.h"
#include "EmulatorHost.h"
#include "PrintFile/FilePicker.h"
#include "PrintFile/PrintFileWindow.h"
#include "Runtime/MainActor.h"
#include "Shell/QtExecutor.h"
#include "Support/EmulatorDriver.h"
#include "Support/TestProcess.h"

#include <QApplication>
#include <chrono>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// Runs Qt's loop until `done`, at most `limit` of real time (LibreOffice's first start on a fresh
// profile takes a while on a loaded machine); false when it never came.
bool until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(240)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// The first page's size in points, as poppler reads it.
std::pair<double, double> firstPageSize(const fs::path& pdf) {
    const auto info = test::runProgram({"pdfinfo", pdf.string()});
    const auto at = info.out.find("Page size:");
    double w = 0, h = 0;
    if (at != std::string::npos) {
        std::istringstream line(info.out.substr(at + 10));
        std::string x;
        line >> w >> x >> h;
    }
    return {w, h};
}

struct OfficeWindowFixture : ::testing::Test, test::EmulatorDriver {
    std::unique_ptr<OfficeConverter> converter;

    void SetUp() override {
        MainActor::install(std::make_shared<QtExecutor>());
        startDriver();
        OfficeConverter::Settings settings; // LibreOffice's own profile lives in the test's folder
        settings.cacheDir = dir / "cache/kel-vantrel";
        converter = std::make_unique<OfficeConverter>(settings);
    }
    void TearDown() override {
        driver.reset();
        converter.reset();
        QCoreApplication::processEvents();
        MainActor::install(nullptr);
    }

    FilePick pick(const fs::path& docx) {
        std::optional<FilePick> made;
        bool answered = false;
        FilePicker::Prepare prepare;
        prepare.converter = converter.get();
        FilePicker::prepareOffice(docx, prepare, [&](std::optional<FilePick> p) {
            made = std::move(p);
            answered = true;
        });
        EXPECT_TRUE(until([&] { return answered; }));
        return made.value_or(FilePick{});
    }
    std::unique_ptr<PrintFileWindow> open(FilePick p, bool& closed) {
        PrintFileWindow::Parts parts;
        parts.screen = QRect(0, 0, 1440, 875);
        auto window = std::make_unique<PrintFileWindow>(
            p, std::make_shared<test::EmulatorHost>(*driver, test::emulatorBoard(emulatorOptions)),
            [this, p](const PrintChoice& choice) { return driver->printFile(p, choice); },
            [&closed](bool) { closed = true; }, parts);
        window->show();
        window->start();
        return window;
    }
};

} // namespace

TEST_F(OfficeWindowFixture, ADocxTurnedLandscapePrintsAndItsWorkFolderGoesOnlyAfterTheRunningLayout) {
    ASSERT_TRUE(converter->available()) << "LibreOffice is not installed";
    const fs::path docx = dir / "Letter.docx";
    const auto made = test::runProgram(
        {"/usr/bin/python3", "-c",
         "import docx, sys\nd = docx.Document()\nfor i in range(12):\n    d.add_paragraph('Line %d of "
         "the letter, long enough to fill a good part of the width of the page.' % i)\nd.save(sys.argv[1])\n",
         docx.string()});
    ASSERT_EQ(made.status, 0) << made.err;

    // Turned landscape, printed, closed.
    const FilePick first = pick(docx);
    ASSERT_FALSE(first.error) << *first.error;
    ASSERT_TRUE(first.office);
    const fs::path work = first.office->workDir();
    ASSERT_TRUE(fs::exists(work));
    bool closed = false;
    auto window = open(first, closed);
    window->model().setTurn(PageTurn::landscape);
    ASSERT_TRUE(until([&] { return !window->model().busy.get() && window->model().choice(); }));
    auto choice = window->model().choice();
    ASSERT_TRUE(choice && choice->officePdf);
    const auto [w, h] = firstPageSize(*choice->officePdf);
    EXPECT_GT(w, h) << "laid out landscape: " << w << " x " << h;
    window->print();
    EXPECT_TRUE(closed) << "printing closes the window";
    ASSERT_FALSE(driver->jobs().empty());
    const auto job = driver->jobs().back();
    EXPECT_TRUE(until([&] { return !fs::exists(work); })) << "the work folder goes with the window";
    ASSERT_TRUE(until([&] { return job->isTerminal() && !driver->isRunning(job->id()); }));
    EXPECT_EQ(job->state(), JobState::printed) << job->message();
    EXPECT_GE(printer.pageCount(), 1u);
    window.reset();

    // Closed while a layout runs: the folder stays until that layout has ended.
    const FilePick second = pick(docx);
    ASSERT_TRUE(second.office);
    const fs::path secondWork = second.office->workDir();
    bool secondClosed = false;
    auto other = open(second, secondClosed);
    other->model().setTurn(PageTurn::landscape);
    ASSERT_TRUE(other->model().busy.get()) << "a layout runs";
    other->close();
    EXPECT_TRUE(secondClosed);
    EXPECT_TRUE(fs::exists(secondWork)) << "the running layout still uses it";
    EXPECT_TRUE(until([&] { return !fs::exists(secondWork); })) << "gone once the layout ended";
}
