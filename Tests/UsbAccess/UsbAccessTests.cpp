// The USB access library against a fake libusb: listing, opening, the ring,
// stalls, writes, control requests, shutdown and an unplugged cable.
#include "Support/FakeLibusb.h"
#include "UsbAccess/UsbAccess.h"

#include <dirent.h>
#include <future>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

using namespace vantrel;
using namespace vantrel::test;

namespace {

using Device = FakeLibusb::Device;

// Linux lists each thread of the process as one entry of this directory. The test on the first
// character leaves out "." and "..", and the count is 0 if the directory cannot be opened.
int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// The values count up from start and wrap from 255 to 0, so a lost, repeated or swapped piece
// shows in a comparison.
Bytes seq(std::size_t n, std::uint8_t start) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), start);
    return b;
}

// A fake with one printer, opened.
struct UsbAccessHandle : ::testing::Test {
    FakeLibusb fake;
    Device dev;
    // Stays null if SetUp stops early; TearDown still runs then, and vtu_close accepts null.
    vtu_t* h = nullptr;
    int threadsBefore = 0;

    void SetUp() override {
        fake.addDevice(dev);
        // A sanitizer may start a helper thread the first time a thread is made.
        std::thread([] {}).join();
        // Counted before the handle is opened, so its event thread is not part of the number that
        // TearDown expects to find again.
        threadsBefore = threadCount();
        int err = 1;
        h = vtu_open(FakeLibusb::idOf(dev), &err);
        ASSERT_EQ(err, VTU_OK);
        ASSERT_NE(h, nullptr);
        // Reading starts in the background. Waiting for the first pending read gives every test
        // the same starting point.
        ASSERT_TRUE(fake.waitUntil([&] { return fake.inPending(); }));
    }
    void TearDown() override {
        // The close must come first: the checks below hold only once the handle has given back its
        // thread, its transfers and its interface.
        vtu_close(h);
        // Everything the handle took is given back, and its event thread has ended.
        EXPECT_EQ(threadCount(), threadsBefore);
        EXPECT_TRUE(fake.autoDetached());
        EXPECT_EQ(fake.liveContexts(), 0);
        EXPECT_EQ(fake.openHandles(), 0);
        EXPECT_EQ(fake.liveTransfers(), 0);
        EXPECT_EQ(fake.claimedInterfaces(), 0);
    }
    // Gives one chunk, or part of one, cut to the length received. An error comes back as a single
    // byte, so it fails a comparison with longer data; tests that want the code itself use
    // readResult.
    Bytes read(std::uint32_t cap = 65536, std::uint32_t timeoutMs = 5000) {
        Bytes b(cap);
        int n = vtu_read(h, b.data(), cap, timeoutMs);
        if (n < 0)
            return {static_cast<std::uint8_t>(-n)}; // the error code as one byte, never a read's result
        b.resize(static_cast<std::size_t>(n));
        return b;
    }
    int readResult(std::uint32_t timeoutMs) {
        std::uint8_t b[16];
        return vtu_read(h, b, sizeof b, timeoutMs);
    }
};

} // namespace

TEST(UsbAccessList, FindsEachPrinterOnceWithItsSerial) {
    FakeLibusb fake;
    Device a;
    a.serial = "vt24a0001234";
    // The devices below are copies of this one with a new address and one or two changes, so each
    // shows the effect of its own difference.
    Device other = a;
    other.address = 8;
    other.vendor = 0x1234; // another maker
    Device noVendorClass = a;
    noVendorClass.address = 9;
    // Class 7 is the USB printer class and 255 the vendor-specific one; without an interface of
    // class 255 the device is not listed.
    noVendorClass.interfaceClasses = {7};
    Device second = a;
    second.address = 10;
    second.interfaceClasses = {7, 255, 255}; // its first vendor-class interface is number 1
    second.serial = std::string(70, 'x');
    Device none = a;
    none.address = 11;
    none.serial = "";
    for (const auto& d : {a, other, noVendorClass, second, none})
        fake.addDevice(d);

    vtu_info_t out[8];
    EXPECT_EQ(vtu_list(out, 0), 0);
    // Five devices give three entries, in the order they were added: the other maker and the one
    // without a vendor-class interface are left out. The device with two vendor-class interfaces
    // counts once.
    ASSERT_EQ(vtu_list(out, 8), 3);
    EXPECT_EQ(out[0].id, FakeLibusb::idOf(a));
    EXPECT_STREQ(out[0].serial, "vt24a0001234");
    // The interface number is part of the id, here 1 rather than the default.
    EXPECT_EQ(out[1].id, FakeLibusb::idOf(second, 1));
    // A serial of 70 characters is cut to 63 and still ends properly as a string.
    EXPECT_EQ(std::string(out[1].serial), std::string(63, 'x'));
    EXPECT_STREQ(out[2].serial, "");
    // The result is the number of entries written, not the number of printers found, which is
    // still three.
    EXPECT_EQ(vtu_list(out, 2), 2);
    EXPECT_EQ(fake.liveContexts(), 0);
}

TEST(UsbAccessList, StopsAtTheCallersCapacity) {
    FakeLibusb fake;
    for (std::uint8_t i = 0; i < 9; ++i) {
        Device d;
        d.address = static_cast<std::uint8_t>(20 + i);
        fake.addDevice(d);
    }
    vtu_info_t out[9];
    EXPECT_EQ(vtu_list(out, 8), 8);
    // The addresses run from 20 to 28. Eight entries end with index 7, so with address 20 + 7 =
    // 27, and the ninth printer is dropped.
    EXPECT_EQ(out[7].id, FakeLibusb::idOf(Device{.address = 27}));
}

TEST(UsbAccessOpen, ResultCodes) {
    struct Row {
        const char* what;
        Device dev;
        int idShift; // a different id than the device's
        int err;
    };
    // A device that has gone gives VTU_GONE whether opening or claiming finds it out. Only a claim
    // refused as busy gives VTU_BUSY; the other failures all end as VTU_FAILED.
    const Row rows[] = {
        {"opens", {}, 0, VTU_OK},
        {"unknown id", {}, 1, VTU_GONE},
        {"gone while opening", {.openResult = LIBUSB_ERROR_NO_DEVICE}, 0, VTU_GONE},
        {"no access", {.openResult = LIBUSB_ERROR_ACCESS}, 0, VTU_FAILED},
        {"held by another program", {.claimResult = LIBUSB_ERROR_BUSY}, 0, VTU_BUSY},
        {"gone while claiming", {.claimResult = LIBUSB_ERROR_NO_DEVICE}, 0, VTU_GONE},
        {"claim fails", {.claimResult = LIBUSB_ERROR_IO}, 0, VTU_FAILED},
        {"no bulk IN", {.bulkIn = false}, 0, VTU_FAILED},
        {"no bulk OUT", {.bulkOut = false}, 0, VTU_FAILED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakeLibusb fake;
        fake.addDevice(row.dev);
        int err = 1;
        // A shift of 1 makes an id that belongs to no device on the fake bus.
        vtu_t* h = vtu_open(FakeLibusb::idOf(row.dev) + static_cast<std::uint64_t>(row.idShift), &err);
        EXPECT_EQ(err, row.err);
        EXPECT_EQ(h != nullptr, row.err == VTU_OK);
        // In the failing rows this is a close of null, so the counts below show what the failed
        // open gave back by itself, such as the open device after a refused claim.
        vtu_close(h);
        EXPECT_EQ(fake.liveContexts(), 0);
        EXPECT_EQ(fake.openHandles(), 0);
        EXPECT_EQ(fake.liveTransfers(), 0);
        EXPECT_EQ(fake.claimedInterfaces(), 0);
    }
    vtu_close(nullptr);
    vtu_shutdown(nullptr);
}

TEST_F(UsbAccessHandle, ReadsChunkByChunkWithinTheCallersCapacity) {
    // With a time-out of 0 the call only looks: an empty ring answers VTU_TIMEOUT.
    EXPECT_EQ(readResult(0), VTU_TIMEOUT);
    fake.pushIn(seq(10, 0));
    fake.pushIn({}); // a zero-length read queues nothing
    fake.pushIn(seq(3, 100));
    // Ten bytes read with room for 4 come as 0 to 3 and 4 to 7. The next read has room for 100 but
    // gets only the last two, as a read stops at the end of its chunk.
    EXPECT_EQ(read(4), seq(4, 0));
    EXPECT_EQ(read(4), seq(4, 4));
    EXPECT_EQ(read(100), seq(2, 8)); // never the bytes of two chunks
    EXPECT_EQ(read(100), seq(3, 100));
    EXPECT_EQ(readResult(20), VTU_TIMEOUT);
}

TEST_F(UsbAccessHandle, AFullRingHoldsTheDeviceBackAndLosesNoByte) {
    // The chunks are 100 to 199 bytes long and start with the values 0 to 99, so no two are alike.
    // With 64 slots in the ring, 100 - 64 = 36 chunks must wait in the device.
    const int chunks = 100;
    Bytes sent;
    for (int i = 0; i < chunks; ++i) {
        Bytes c = seq(static_cast<std::size_t>(100 + i), static_cast<std::uint8_t>(i));
        sent.insert(sent.end(), c.begin(), c.end());
        fake.pushIn(c);
    }
    // 64 chunks fill the ring; the rest stay with the device, no read is pending.
    ASSERT_TRUE(
        fake.waitUntil([&] { return fake.inQueued() == chunks - VTU_RING_SLOTS && !fake.inPending(); }));
    Bytes got;
    while (got.size() < sent.size()) {
        Bytes b = read(65536, 5000);
        // The shortest chunk has 100 bytes, so a single byte can only be an error code from read.
        ASSERT_GT(b.size(), 1u) << "read failed";
        got.insert(got.end(), b.begin(), b.end());
    }
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(fake.waitUntil([&] { return fake.inPending(); })); // reading goes on
}

TEST_F(UsbAccessHandle, StallsAreClearedThreeTimesInARow) {
    for (int i = 0; i < 3; ++i)
        fake.pushInStatus(LIBUSB_TRANSFER_STALL);
    fake.pushIn(seq(5, 1));
    // This read also waits for the three stalls to be dealt with, since the data comes behind
    // them.
    EXPECT_EQ(read(), seq(5, 1));
    // The count starts again after data.
    for (int i = 0; i < 3; ++i)
        fake.pushInStatus(LIBUSB_TRANSFER_STALL);
    fake.pushIn(seq(2, 9));
    EXPECT_EQ(read(), seq(2, 9));
    // Two rounds of three stalls make six clearings, each on the IN endpoint 0x81. Were the count
    // not reset by data, the second round would have ended the reading.
    EXPECT_EQ(fake.clearedHalts(), std::vector<unsigned char>(6, 0x81));
    // A fourth stall in a row ends reading, after what was queued.
    fake.pushIn(seq(3, 7));
    for (int i = 0; i < 4; ++i)
        fake.pushInStatus(LIBUSB_TRANSFER_STALL);
    // Waits until all four stalls are used up and no read is pending. The failure is then settled
    // while the three bytes still lie in the ring, and they must come out before it.
    ASSERT_TRUE(fake.waitUntil([&] { return fake.inQueued() == 0 && !fake.inPending(); }));
    EXPECT_EQ(read(), seq(3, 7));
    EXPECT_EQ(readResult(5000), VTU_FAILED);
    // Nine, not ten: the fourth stall in a row is no longer cleared.
    EXPECT_EQ(fake.clearedHalts().size(), 9u);
}

TEST_F(UsbAccessHandle, OtherReadErrorsEndReading) {
    fake.pushInStatus(LIBUSB_TRANSFER_ERROR);
    EXPECT_EQ(readResult(5000), VTU_FAILED);
}

TEST_F(UsbAccessHandle, AnUnpluggedCableEndsABlockedRead) {
    auto reader = std::async(std::launch::async, [&] { return readResult(60000); });
    // The reader must still be blocked before the cable is pulled; its own limit of 60 s is far
    // away.
    ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    fake.unplug();
    EXPECT_EQ(reader.get(), VTU_FAILED);
    // Writes fail too from now on. TearDown then closes the handle of the missing device and still
    // expects everything back.
    EXPECT_EQ(vtu_write(h, "x", 1, 1000), VTU_FAILED);
}

TEST_F(UsbAccessHandle, Writes) {
    struct Row {
        const char* what;
        FakeLibusb::OutMode mode;
        std::uint32_t len;
        int result;
    };
    // The stall comes last, because it is the row whose clearing is checked after the loop.
    const Row rows[] = {
        {"sent", FakeLibusb::OutMode::complete, 5, VTU_OK},
        {"zero-length packet", FakeLibusb::OutMode::complete, 0, VTU_OK},
        {"time-out", FakeLibusb::OutMode::timeout, 5, VTU_TIMEOUT},
        {"stall", FakeLibusb::OutMode::stall, 5, VTU_FAILED},
    };
    Bytes data = seq(5, 40);
    std::size_t n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fake.setOutMode(row.mode);
        EXPECT_EQ(vtu_write(h, data.data(), row.len, 2500), row.result);
        // One more write per row: the zero-length packet does reach the device, and neither the
        // time-out nor the stall is tried again.
        ASSERT_EQ(fake.writes().size(), ++n);
        EXPECT_EQ(fake.writes().back(), Bytes(data.begin(), data.begin() + row.len));
        EXPECT_EQ(fake.writeTimeouts().back(), 2500u);
    }
    // One clearing in all, on the OUT endpoint 0x02: a stalled write clears the halt although it
    // fails, while the time-out leaves the endpoint alone.
    EXPECT_EQ(fake.clearedHalts(), std::vector<unsigned char>{0x02});
}

TEST_F(UsbAccessHandle, ShutdownAbortsAPendingWriteAndWakesReads) {
    // The fake keeps the write pending, so only the shutdown can end it.
    fake.setOutMode(FakeLibusb::OutMode::hold);
    auto writer = std::async(std::launch::async, [&] { return vtu_write(h, "abc", 3, 0); });
    auto reader = std::async(std::launch::async, [&] { return readResult(60000); });
    // Only the write has to be under way. The reader gets VTU_FAILED whether the shutdown finds it
    // waiting or comes before its call, as nothing is queued.
    ASSERT_TRUE(fake.waitUntil([&] { return fake.outPending(); }));
    vtu_shutdown(h);
    EXPECT_EQ(writer.get(), VTU_FAILED);
    EXPECT_EQ(reader.get(), VTU_FAILED);
    // Afterwards writes and requests are refused without reaching the device.
    EXPECT_EQ(vtu_write(h, "abc", 3, 1000), VTU_FAILED);
    EXPECT_EQ(vtu_control_out(h, 0x21, 0, 0), VTU_FAILED);
    // The one write is the held one; the refused one left no record.
    EXPECT_EQ(fake.writes().size(), 1u);
    EXPECT_TRUE(fake.controls().empty());
    vtu_shutdown(h); // a second time does nothing
}

TEST_F(UsbAccessHandle, AfterShutdownReadsDrainWhatIsQueuedThenFail) {
    fake.pushIn(seq(6, 0));
    // Takes four of the six bytes, so the shutdown finds a chunk that is only partly read. Its
    // last two bytes are still handed out.
    EXPECT_EQ(read(4), seq(4, 0));
    vtu_shutdown(h);
    EXPECT_EQ(read(4), seq(2, 4));
    EXPECT_EQ(readResult(0), VTU_FAILED); // not a time-out
}

TEST_F(UsbAccessHandle, ControlRequestFallsBackToTheDevice) {
    // Both are vendor requests from the host; the lowest bits name the receiver, 1 for the
    // interface and 0 for the device.
    const std::uint8_t toInterface = 0x41, toDevice = 0x40;
    struct Row {
        const char* what;
        std::vector<int> answers;
        int result;
        std::vector<std::uint8_t> types;
    };
    // A stall, a bad parameter and an I/O error lead to one second try, addressed to the device. A
    // missing device or a time-out is final.
    const Row rows[] = {
        {"accepted", {0}, VTU_OK, {toInterface}},
        {"stall, then the device", {LIBUSB_ERROR_PIPE, 0}, VTU_OK, {toInterface, toDevice}},
        {"bad parameter, then the device", {LIBUSB_ERROR_INVALID_PARAM, 0}, VTU_OK, {toInterface, toDevice}},
        {"index refused by usbfs, then the device", {LIBUSB_ERROR_IO, 0}, VTU_OK, {toInterface, toDevice}},
        {"both refused", {LIBUSB_ERROR_PIPE, LIBUSB_ERROR_PIPE}, VTU_FAILED, {toInterface, toDevice}},
        {"gone: no second try", {LIBUSB_ERROR_NO_DEVICE}, VTU_FAILED, {toInterface}},
        {"time-out: no second try", {LIBUSB_ERROR_TIMEOUT}, VTU_FAILED, {toInterface}},
    };
    // The fake's list of requests grows over all rows; seen marks where the current row's begin.
    std::size_t seen = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fake.scriptControl(row.answers);
        EXPECT_EQ(vtu_control_out(h, 0x22, 0x2345, 0x0001), row.result);
        auto calls = fake.controls();
        ASSERT_EQ(calls.size(), seen + row.types.size());
        // The second try differs only in the receiver; request, value and index stay the same.
        for (std::size_t i = 0; i < row.types.size(); ++i)
            EXPECT_EQ(calls[seen + i], (FakeLibusb::Control{row.types[i], 0x22, 0x2345, 0x0001}));
        seen = calls.size();
    }
}

TEST_F(UsbAccessHandle, CloseWithAFullRingFreesEveryChunk) {
    // Three chunks more than the ring holds, so three stay in the device and no read is pending.
    for (int i = 0; i < VTU_RING_SLOTS + 3; ++i)
        fake.pushIn(seq(64, 0));
    // The close under test is the one in TearDown, which meets 64 unread chunks and must still end
    // the event thread and return every transfer.
    ASSERT_TRUE(fake.waitUntil([&] { return fake.inQueued() == 3 && !fake.inPending(); }));
}
