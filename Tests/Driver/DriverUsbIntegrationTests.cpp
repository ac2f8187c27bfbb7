// The driver's whole road over the USB cable: a spooled document whose printer is on the
// cable goes by USB, through the port gate, a real print job and the printer emulator's USB
// front, which decodes the pages on its own; a two-sided job whose session breaks while the
// printer waits for the turned stack is taken back on a new link over the same single port.
#include "CableDriver.h"
#include "Driver/Driver.h"
#include "EmulatedUsbCable.h"
#include "Runtime/MainActor.h"
#include "Runtime/RunLoop.h"
#include "SpooledPdf.h"
#include "Support/EmulatorDriver.h"
#include "Support/LogCapture.h"
#include "Support/TempDir.h"
#include "TestPdf.h"
#include "TestSerials.h"

#include <gtest/gtest.h>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

using vantrel::test::cableSerialA;

// Runs a real driver against one emulated printer on an emulated USB cable and follows jobs
// through to their end state. SetUp installs the run loop as the main actor before it builds the
// driver, and the tests turn that loop themselves, with finished, runUntil or runUntilIdle, before
// they read what a job or the driver reports. The printer's side is scripted with handlers set
// before a job is enqueued, and the checks compare the job record with what the printer received,
// the log, the port gate and the pipes opened on the cable.
struct UsbPrintFixture : ::testing::Test {
    test::TempDir dir;
    // Building the options also calls useTestKey, so that has run before SetUp makes the driver.
    test::PrinterEmulator printer{test::usbPrinterOptions(cableSerialA)};
    test::EmulatedUsbCable cable;
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(dir / "defaults.json");
    std::unique_ptr<Driver> driver;

    void SetUp() override {
        MainActor::install(loop);
        // No test plugs in cableSerialA itself, yet they count on it being on the cable once this
        // returns.
        driver = test::cableDriver(dir / "home", defaults, cable, cableSerialA, printer);
    }
    void TearDown() override {
        // The driver goes first, then the loop runs whatever is still posted to it, and only then
        // is the main actor removed; in another order, leftover work could run with no main actor
        // installed.
        driver.reset();
        loop->runUntilIdle();
        MainActor::install(nullptr);
    }
    std::shared_ptr<JobRecord> finished(const std::string& id) {
        return test::finishedJob(*loop, *driver, id);
    }
};

} // namespace

TEST_F(UsbPrintFixture, ASpooledPdfWhosePrinterIsOnTheCableIsPrintedOverIt) {
    test::LogCapture log;
    const auto id = test::spoolPdf(*driver, dir.path(), "spool-usb.pdf", SpoolWire::Route::usb, "43",
                                   test::threeBandPages());
    ASSERT_TRUE(id);
    auto job = finished(*id);
    EXPECT_EQ(job->state(), JobState::printed) << job->message();
    EXPECT_EQ(job->route(), "usb");
    EXPECT_EQ(job->pagesPrinted(), 3);
    EXPECT_FALSE(job->doc()) << "a printed job's files go";
    const auto received = printer.pages();
    // An ASSERT, because the loop below indexes three pages.
    ASSERT_EQ(received.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const auto& page = received[static_cast<std::size_t>(i)];
        ASSERT_TRUE(page.ok());
        // The sampled row moves with the page number, so pages in the wrong order fail here. The
        // row at 0.96 must stay blank, which a page printed solid black would not pass.
        EXPECT_GT(page.rowInk(test::bandTop(i) + 0.06), 0.9) << i;
        EXPECT_LT(page.rowInk(0.96), 0.01) << i;
    }
    EXPECT_TRUE(log.mentions("I job " + *id + ": the printer is on the USB cable - printing over it"));
    EXPECT_TRUE(log.mentions("I job " + *id + ": USB printed - "));
    driver->usbWatch().passNow(); // after the probe that the job's end asked for
    EXPECT_TRUE(driver->usbWatch().gate().isFree());
    EXPECT_TRUE(cable.allClosed());
}

TEST_F(UsbPrintFixture, ATwoSidedJobIsTakenBackOnANewLinkOverTheSamePort) {
    test::LogCapture log;
    // The printer has printed the fronts and waits for the stack when the session breaks.
    std::atomic<bool> broken{false};
    // The wait for the stack is announced before the link is dropped, so the break falls inside
    // the wait and not in the middle of a page.
    printer.on(test::EmuType::PASS_END, [&](test::EmuSession& s, const test::EmuFrame&) {
        s.dupEvent(101, 3, 77, false, {}, 3, 60);
        broken = true;
        s.drop();
        return true;
    });
    test::writePdf(dir / "six.pdf", std::vector<test::PdfPage>(6, test::PdfPage{}));
    auto job = std::make_shared<JobRecord>("duplex", "six pages", 0);
    JobDoc doc(std::string(JobDoc::pdf), {(dir / "six.pdf").string()});
    doc.duplex = true;
    job->setRoute("usb");
    ASSERT_TRUE(driver->enqueue(job, doc, std::nullopt, true));
    finished("duplex");
    EXPECT_EQ(job->state(), JobState::printed) << job->message();
    EXPECT_TRUE(broken);
    // Six pages in, six received: a page sent again after the reconnect would push the count above
    // six.
    EXPECT_EQ(printer.pages().size(), 6u);
    EXPECT_TRUE(log.mentions("job 101: taken back on a new usb session"));
    // A job restarted from the beginning would have made a second request.
    EXPECT_EQ(printer.jobRequests().size(), 1u) << "the same job went on";
    driver->usbWatch().passNow(); // after the probe that the job's end asked for
    EXPECT_TRUE(driver->usbWatch().gate().isFree());
    EXPECT_TRUE(cable.allClosed());
}

TEST_F(UsbPrintFixture, CableChangesArePublishedOnTheMainActor) {
    std::vector<UsbState> told;
    int firmware = 0;
    const Connection usbWatching =
        driver->onUsbChanged.connect([&](const UsbState& state) { told.push_back(state); });
    const Connection firmwareWatching = driver->onUsbFirmware.connect([&] { ++firmware; });
    std::vector<UsbState> changes;
    const Connection changesWatching =
        driver->usbObservable().connect([&](const UsbState& state) { changes.push_back(state); });
    // Taken before the plug, so the later comparison measures only what the new device caused.
    const std::int64_t rev = driver->rev();
    // Plugged without a printer, this entry is listed but opening it throws a transfer error. It
    // therefore raises the device count to 2, while the reported serial stays that of the first
    // printer.
    cable.plug(6, "0011223344AA");
    driver->usbWatch().passNow();
    loop->runUntilIdle(); // the pass has posted its changes
    EXPECT_EQ(driver->cableSerials(), (std::vector<std::string>{cableSerialA, "0011223344AA"}));
    EXPECT_TRUE(driver->usb().connected);
    EXPECT_EQ(driver->usb().serial, cableSerialA);
    EXPECT_EQ(driver->usb().devices, 2);
    EXPECT_EQ(told.back(), driver->usb());
    // Each state told to onUsbChanged is matched by one onUsbFirmware signal.
    EXPECT_EQ(firmware, static_cast<int>(told.size()));
    EXPECT_GT(driver->rev(), rev);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), driver->usb());
    EXPECT_LE(changes.size(), told.size()); // changes only
}

TEST_F(UsbPrintFixture, ACancelFromTheDriverEndsAWaitingUsbRunAtOnce) {
    // Clears only the list of devices, so the next listing comes back empty and the run has
    // nothing to print on.
    cable.unplugAll();
    const auto id = driver->printTestSheet(SpoolWire::Route::usb);
    ASSERT_TRUE(id);
    auto job = driver->store().get(*id);
    // Canceling before this message appears would test a job that had not yet begun to wait. The
    // job still counts as queued while it waits.
    loop->runUntil([&] { return job->messageKey() == "job.waitusb"; });
    EXPECT_EQ(job->state(), JobState::queued);
    driver->cancel(*id);
    finished(*id);
    EXPECT_EQ(job->state(), JobState::canceled);
    EXPECT_EQ(job->messageKey(), "job.canceled");
    EXPECT_TRUE(driver->usbWatch().gate().isFree());
}

TEST_F(UsbPrintFixture, TheTurnedStackReachesTheRunningUsbJob) {
    // After the fronts the printer waits for the stack (token 77); FLIP_GO brings the backs.
    printer.on(test::EmuType::PASS_END, [](test::EmuSession& s, const test::EmuFrame&) {
        // Both events carry token 77, and the FLIP_GO handler answers with the same one, which
        // ties the backs to this wait.
        s.dupEvent(101, 1, 77);
        s.dupEvent(101, 3, 77, false, {}, 2, 60);
        return true;
    });
    printer.on(test::EmuType::FLIP_GO, [](test::EmuSession& s, const test::EmuFrame&) {
        s.dupEvent(101, 4, 77);
        return true;
    });
    test::writePdf(dir / "four.pdf", std::vector<test::PdfPage>(4, test::PdfPage{}));
    auto job = std::make_shared<JobRecord>("flip", "four pages", 0);
    JobDoc doc(std::string(JobDoc::pdf), {(dir / "four.pdf").string()});
    doc.duplex = true;
    job->setRoute("usb");
    ASSERT_TRUE(driver->enqueue(job, doc, std::nullopt, true));
    EXPECT_FALSE(driver->continueDuplex("flip")) << "nothing waits for the stack yet";
    // The same call that was refused above succeeds only once the job is flipping, so the loop has
    // to run until then.
    loop->runUntil([&] { return job->flipping(); });
    EXPECT_EQ(driver->flipJob(), job);
    EXPECT_TRUE(driver->continueDuplex("flip"));
    finished("flip");
    EXPECT_EQ(job->state(), JobState::printed) << job->message();
    EXPECT_EQ(printer.pages().size(), 4u);
}
