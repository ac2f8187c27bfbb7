// The app's USB device over the USB access library and a fake libusb: its
// wording, time-outs and the close that is safe while transfers are in flight.
#include "Driver/UsbDevice.h"
#include "Support/ErrorText.h"
#include "Support/FakeLibusb.h"
#include "Usb/UsbVtlLink.h"

#include <future>
#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::test;

namespace {

using Device = FakeLibusb::Device;

// Puts one default device on the fake bus and opens it the way a caller would, through the
// listing. `fake` comes first among the members, so it outlives the device that talks to it.
struct UsbDeviceOpen : ::testing::Test {
    FakeLibusb fake;
    Device printer;
    std::shared_ptr<UsbDevice> dev;

    void SetUp() override {
        fake.addDevice(printer);
        auto listed = UsbDevice::enumerate();
        ASSERT_EQ(listed.size(), 1u);
        dev = UsbDevice::open(listed[0]);
        // Opening posts an inbound transfer by itself, before any bulkIn call. Waiting for it here
        // lets a test push data or unplug knowing that a transfer is pending.
        ASSERT_TRUE(fake.waitUntil([&] { return fake.inPending(); }));
    }
    void TearDown() override {
        // Several tests have closed the device already, so this relies on a repeated close having
        // no effect. The two counts then show that the handle and the libusb context were both
        // released.
        dev->close();
        EXPECT_EQ(fake.openHandles(), 0);
        EXPECT_EQ(fake.liveContexts(), 0);
    }
};

// The serial of a default Device: the fixture's printer sets none, and its error texts carry this
// one.
const std::string deviceSerial = "VT24A0001234";

} // namespace

TEST(UsbDeviceList, ListsEightInUpperCase) {
    FakeLibusb fake;
    // Nine devices with serials ending in 0 to 8: the list stops at eight, so the one ending in 8
    // is left out and index 7 ends in 7.
    for (std::uint8_t i = 0; i < 9; ++i)
        fake.addDevice(
            {.address = static_cast<std::uint8_t>(10 + i), .serial = "ab12cd34ef5" + std::to_string(i)});
    auto listed = UsbDevice::enumerate();
    ASSERT_EQ(listed.size(), 8u);
    // The expected id comes from a Device with only the address set, so the id must not depend on
    // the serial.
    EXPECT_EQ(listed[0], (UsbPrinterInfo{FakeLibusb::idOf({.address = 10}), "AB12CD34EF50"}));
    EXPECT_EQ(listed[7].serial, "AB12CD34EF57");
}

TEST(UsbDeviceList, RepairsASerialThatIsNotUtf8) {
    FakeLibusb fake;
    // The byte FF cannot occur in UTF-8. The literal is split because the hex escape would
    // otherwise take in the digit 1 as well.
    fake.addDevice({.serial = "vt\xff"
                              "1"});
    // EF BF BD is U+FFFD, the replacement character; the readable characters around it stay and
    // are put in upper case.
    EXPECT_EQ(UsbDevice::enumerate().at(0).serial, "VT\xEF\xBF\xBD"
                                                   "1");
}

TEST(UsbDeviceList, NothingOnTheCable) {
    FakeLibusb fake;
    EXPECT_TRUE(UsbDevice::enumerate().empty());
}

TEST(UsbDeviceOpenFailures, WordingAndKind) {
    struct Row {
        Device dev;
        UsbError::Kind kind;
        std::string message;
    };
    // A busy port shows up when the interface is claimed, not when the device is opened, and it
    // alone gets the kind portBusy. An open error other than "no device", here ACCESS, gets the
    // general wording.
    const Row rows[] = {
        {{.openResult = LIBUSB_ERROR_NO_DEVICE},
         UsbError::Kind::transfer,
         "printer VT24A0001234 is no longer on the USB cable"},
        {{.claimResult = LIBUSB_ERROR_BUSY},
         UsbError::Kind::portBusy,
         "printer VT24A0001234 is in use by another program"},
        {{.openResult = LIBUSB_ERROR_ACCESS},
         UsbError::Kind::transfer,
         "could not open printer VT24A0001234 on the USB cable"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        FakeLibusb fake;
        fake.addDevice(row.dev);
        UsbError::Kind kind{};
        EXPECT_EQ(test::errorText<UsbError>(
                      [&] {
                          UsbDevice::open({FakeLibusb::idOf(row.dev), deviceSerial});
                      },
                      [&](const UsbError& e) { kind = e.kind(); }),
                  row.message);
        EXPECT_EQ(kind, row.kind);
    }
    // An id that matches nothing on an empty bus reads the same as a device that vanishes during
    // the open.
    FakeLibusb fake;
    EXPECT_EQ(test::errorText<UsbError>([&] {
                  UsbDevice::open({12345, deviceSerial});
              }),
              "printer VT24A0001234 is no longer on the USB cable");
}

TEST_F(UsbDeviceOpen, Writes) {
    dev->bulkOut(Bytes{1, 2, 3}, 1000);
    dev->bulkOut({}, 0); // a zero-length packet; the time-out is raised to 1 ms
    EXPECT_EQ(fake.writes(), (std::vector<Bytes>{{1, 2, 3}, {}}));
    // libusb takes a time-out of 0 as no limit, so a 0 passed through could block the caller for
    // ever.
    EXPECT_EQ(fake.writeTimeouts(), (std::vector<unsigned>{1000, 1}));
    fake.setOutMode(FakeLibusb::OutMode::timeout);
    // The message gives whole seconds: 2500 ms reads as 2 s, not 3.
    EXPECT_EQ(test::errorText<UsbError>([&] { dev->bulkOut(Bytes{1}, 2500); }),
              "USB write to printer VT24A0001234 timed out after 2 s");
    fake.setOutMode(FakeLibusb::OutMode::stall);
    EXPECT_EQ(test::errorText<UsbError>([&] { dev->bulkOut(Bytes{1}, 2500); }),
              "USB write to printer VT24A0001234 failed");
}

TEST_F(UsbDeviceOpen, Reads) {
    EXPECT_EQ(dev->bulkIn(100, 0), std::nullopt); // a time-out is no error
    fake.pushIn(Bytes{7, 8, 9});
    // All three bytes arrived in one transfer. The first read takes 7 and the device keeps 8 and 9
    // for the next call, which returns them without waiting for the 100 it has room for.
    EXPECT_EQ(dev->bulkIn(0, 5000), Bytes{7}); // room for one byte at least
    EXPECT_EQ(dev->bulkIn(100, 5000), (Bytes{8, 9}));
    fake.pushInStatus(LIBUSB_TRANSFER_ERROR);
    EXPECT_EQ(test::errorText<UsbError>([&] { dev->bulkIn(100, 5000); }),
              "USB read from printer VT24A0001234 failed");
}

TEST_F(UsbDeviceOpen, ControlRequests) {
    dev->controlOut(0x21, 0, 0);
    // Two failures are scripted for a single call: the request is tried once more before it
    // throws. With the good request above that makes three.
    fake.scriptControl({LIBUSB_ERROR_PIPE, LIBUSB_ERROR_PIPE});
    EXPECT_EQ(test::errorText<UsbError>([&] { dev->controlOut(0x0A, 1, 2); }),
              "USB request 0x0A to printer VT24A0001234 failed");
    EXPECT_EQ(fake.controls().size(), 3u);
}

TEST_F(UsbDeviceOpen, CloseDuringABlockedReadEndsItAndAfterwardsNothingReachesTheDevice) {
    auto reader = std::async(std::launch::async,
                             [&] { return test::errorText<UsbError>([&] { dev->bulkIn(100, 600000); }); });
    // Closing before the read has entered would give "the USB connection is closed" instead of the
    // failed read expected below. The ten-minute time-out means that only the close can end the
    // read within 5 s.
    ASSERT_TRUE(fake.waitUntil([&] { return dev->callsInFlight() == 1; })) << "the read is under way";
    dev->close();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reader.get(), "USB read from printer VT24A0001234 failed");
    dev->close(); // the second close does nothing
    EXPECT_EQ(fake.openHandles(), 0);
    // Each call must throw before it reaches libusb, which the empty write and control lists
    // confirm.
    for (auto call :
         std::vector<std::function<void()>>{[&] { dev->bulkIn(10, 10); }, [&] { dev->bulkOut(Bytes{1}, 10); },
                                            [&] { dev->controlOut(0x22, 0, 0); }})
        EXPECT_EQ(test::errorText<UsbError>(call), "the USB connection is closed");
    EXPECT_TRUE(fake.writes().empty());
    EXPECT_TRUE(fake.controls().empty());
}

TEST_F(UsbDeviceOpen, CloseAbortsAWriteInFlight) {
    fake.setOutMode(FakeLibusb::OutMode::hold);
    auto writer = std::async(std::launch::async, [&] {
        return test::errorText<UsbError>([&] { dev->bulkOut(Bytes{1, 2}, 600000); });
    });
    // The held write has to be with libusb before the close, or there would be nothing to abort.
    ASSERT_TRUE(fake.waitUntil([&] { return fake.outPending(); }));
    dev->close();
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(writer.get(), "USB write to printer VT24A0001234 failed");
}

TEST_F(UsbDeviceOpen, AnUnpluggedCableFailsTheReadAndClosesCleanly) {
    auto reader = std::async(std::launch::async,
                             [&] { return test::errorText<UsbError>([&] { dev->bulkIn(100, 600000); }); });
    // Still blocked after 20 ms, so it is the unplugging that ends the read. The close then
    // happens in TearDown, on a device that is already gone.
    ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    fake.unplug();
    EXPECT_EQ(reader.get(), "USB read from printer VT24A0001234 failed");
}

TEST_F(UsbDeviceOpen, ALinkOverTheDeviceClosesWhileItsReaderWaits) {
    int given = 0;
    auto link = UsbVtlLink::open(dev, [&] { ++given; });
    // Opening the link sends exactly one control request.
    EXPECT_EQ(fake.controls(), (std::vector<FakeLibusb::Control>{{0x41, 0x21, 0, 0}}));
    auto asking = std::async(std::launch::async, [&] {
        try {
            link->client().status(); // the fake printer never answers
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    });
    // Once the request has been written, the client is waiting for its answer, and the close meets
    // a blocked reader.
    ASSERT_TRUE(fake.waitUntil([&] { return !fake.writes().empty(); }));
    link->close();
    ASSERT_EQ(asking.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // rfind with position 0 is a prefix test; the rest of the message is left open.
    EXPECT_EQ(asking.get().rfind("VTL: the session to the printer was lost", 0), 0u);
    // The link's close runs the callback once and also closes the device under it, before TearDown
    // does.
    EXPECT_EQ(given, 1);
    EXPECT_EQ(fake.openHandles(), 0);
}
