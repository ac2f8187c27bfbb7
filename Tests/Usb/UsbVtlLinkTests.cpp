// The printer protocol over the USB cable: a link over the printer emulator's
// USB front, and over a scripted pipe for the failures.
#include "ScriptedUsbPipe.h"
#include "Support/EmulatedUsbPipe.h"
#include "Usb/UsbVtlLink.h"
#include "Vtl/VtlErrors.h"
#include "Vtl/VtlTestSession.h"

#include <future>
#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::test;

namespace {

// A printer on the emulated cable and a link to it.
struct UsbPrinter {
    PrinterEmulator printer{printerAt(5)};
    std::shared_ptr<EmulatedUsbPipe> pipe = printer.connectUsb();
    int closedActions = 0;
    std::shared_ptr<UsbVtlLink> link;

    UsbPrinter() {
        useTestKey();
        // The action keeps a pointer to this object and counts in closedActions, so the object
        // must stay where it is while the link is open.
        link = UsbVtlLink::open(pipe, [this] { ++closedActions; });
        link->client().replyTimeoutMs = 2000;
        link->client().pollMs = 20;
    }
    // Closing here runs the action while closedActions and the emulator still exist. Tests that
    // closed the link already are fine, since a second close does nothing.
    ~UsbPrinter() { link->close(); }
    // The constructor only opens the cable; the session with the printer starts here, with the
    // greeting before the authentication.
    void open() {
        link->client().hello("VANTREL-macOS");
        link->client().auth();
    }
};

} // namespace

TEST(UsbVtlLink, PrintsATwoPageJobThatThePrinterDecodesBitForBit) {
    UsbPrinter p;
    EXPECT_EQ(p.link->route(), "usb");
    EXPECT_FALSE(p.link->keepWhileQueued());
    // Opening the link has sent the stream's opening request, once, before any session call.
    EXPECT_EQ(p.pipe->controls(), (std::vector<EmulatedUsbPipe::Control>{{0x21, 0, 0}}));
    p.open();
    ASSERT_EQ(p.link->client().requestJob(0, 2, "doc", "ann", 0).kind, VtlGrant::Kind::ok);
    // Pages of several PAGE_DATA frames each, the second of an odd width.
    const std::vector<std::pair<int, int>> sizes = {{2400, 300}, {1203, 517}};
    std::vector<Bytes> sent;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto [w, h] = sizes[i];
        // Each page gets a seed of its own, 3 and then 4, so pages mixed up or sent twice would
        // not compare equal.
        sent.push_back(noiseBits(w, h, static_cast<unsigned>(i + 3)));
        VtlPage page = simplePage(w, h, sent.back());
        // Pages are numbered from 1, and the data follows only after the printer has answered go.
        ASSERT_EQ(p.link->client().pageBegin(page, static_cast<int>(i + 1), 2000), PageGrant::go);
        p.link->client().sendPageData(page);
    }
    p.link->client().endJob();
    // The pages are compared only after the printer has reported the job done; before that, the
    // last one might still be on its way.
    ASSERT_TRUE(p.link->client().waitDone(2000));
    auto pages = p.printer.pages();
    ASSERT_EQ(pages.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(pages[i].fault, "");
        EXPECT_EQ(pages[i].width, sizes[i].first);
        EXPECT_EQ(pages[i].rows, sizes[i].second);
        EXPECT_EQ(pages[i].bits, sent[i]) << "page " << i + 1;
    }
    EXPECT_TRUE(p.printer.faults().empty());
}

TEST(UsbVtlLink, CancelsOutOfBandWithAControlRequestThatIsOnlySent) {
    UsbPrinter p;
    p.open();
    EXPECT_FALSE(p.link->cancelConfirms());
    EXPECT_TRUE(p.link->cancelOutOfBand(74565)); // 0x12345
    // The job number is split over the two 16-bit fields of the request, the low half in value and
    // the high half in index: 74565 = 1 × 65536 + 9029, and 9029 is 0x2345.
    EXPECT_EQ(p.pipe->controls().back(), (EmulatedUsbPipe::Control{0x22, 0x2345, 0x0001}));
    // Not through the session, which goes on.
    EXPECT_FALSE(p.link->client().status().empty());
    // The emulator lists no cancel, so the true above says only that the request was sent, not
    // that a job was stopped.
    EXPECT_TRUE(p.printer.cancels().empty());
}

TEST(UsbVtlLink, CloseRunsTheCloseActionOnceAndClosesThePipe) {
    UsbPrinter p;
    p.open();
    p.link->close();
    p.link->close();
    EXPECT_EQ(p.closedActions, 1);
    EXPECT_TRUE(p.pipe->closed());
    // After the close, session calls and the out-of-band cancel fail with different types:
    // VtlClosedError here, TransportError with the pipe's text below.
    EXPECT_THROW(p.link->client().status(), VtlClosedError);
    try {
        p.link->cancelOutOfBand(1);
        FAIL();
    } catch (const TransportError& e) {
        EXPECT_STREQ(e.what(), "the USB connection is closed");
    }
}

TEST(UsbVtlLink, CloseWakesACallBlockedOnAnotherThread) {
    UsbPrinter p;
    p.open();
    // This handler takes the request and sends no answer, which leaves requestJob waiting.
    p.printer.on(EmuType::JOB_REQ, [](EmuSession&, const EmuFrame&) { return true; });
    // Ten minutes, far beyond the 5 s allowed below, so a reply time-out cannot pass for the
    // wake-up by close.
    p.link->client().replyTimeoutMs = 600000;
    auto waiting = std::async(std::launch::async, [&] {
        try {
            p.link->client().requestJob(0, 1, "doc", "ann", 0);
        } catch (const VtlClosedError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    });
    // Once the printer has seen the request, the other thread is inside the call and the close
    // hits it there.
    ASSERT_TRUE(p.printer.waitForType(EmuType::JOB_REQ));
    p.link->close();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::string text = waiting.get();
    // Only the beginning is compared; the reason in the brackets is left open.
    EXPECT_EQ(text.rfind("VTL: the session to the printer was lost (", 0), 0u) << text;
}

TEST(UsbVtlLink, AFailedOpenClosesThePipeAndGivesThePortBack) {
    struct Row {
        const char* what;
        std::string controlError;
        std::vector<ScriptedUsbPipe::In> stale;
        std::string error;
    };
    // The rows fail at the two steps of opening: the control request, before any read, and then
    // the drain.
    const Row rows[] = {
        {"open request refused",
         "USB request 0x21 to printer VT1 failed",
         {},
         "USB request 0x21 to printer VT1 failed"},
        {"drain fails",
         "",
         {ScriptedUsbPipe::In::fail("USB read from printer VT1 failed")},
         "USB read from printer VT1 failed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto pipe = std::make_shared<ScriptedUsbPipe>();
        pipe->controlError = row.controlError;
        for (const auto& in : row.stale)
            pipe->push(in);
        int actions = 0;
        try {
            UsbVtlLink::open(pipe, [&] { ++actions; });
            FAIL();
        } catch (const TransportError& e) {
            EXPECT_EQ(e.what(), row.error);
        }
        // The caller never receives a link it could close, so the failed open itself must close
        // the pipe and run the action, each exactly once.
        EXPECT_EQ(pipe->closes, 1);
        EXPECT_EQ(actions, 1);
    }
}
