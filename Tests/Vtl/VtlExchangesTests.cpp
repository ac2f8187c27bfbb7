// Two-sided printing by hand, printer settings and the firmware upload.
#include "Support/ErrorText.h"
#include "Vtl/VtlErrors.h"
#include "Vtl/VtlReader.h"
#include "Vtl/VtlTestSession.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace vantrel;
using namespace vantrel::test;

// A granted resume both returns the duplex event and stores it, so dup() equals the returned
// value. A refusal comes back as an empty optional, not as an exception.
TEST(VtlDuplex, ResumeReturnsTheStateOrNothingWhenRefused) {
    VtlTestSession s;
    s.open();
    auto event = s.client->resume(101, 55);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->state, VtlDupState::backs);
    EXPECT_EQ(event->token, 55u);
    EXPECT_EQ(s.client->dup(), event);

    // Answering with JOB_NO and returning true makes this handler's reply the only one, in place
    // of the state event the emulator sent for the first resume.
    s.printer.on(EmuType::RESUME, [](EmuSession& p, const EmuFrame&) {
        p.send(EmuType::JOB_NO, EmuPayload().u16(3).str("unknown job"));
        return true;
    });
    EXPECT_FALSE(s.client->resume(101, 56));
    // The JOB_NO was consumed as the answer to resume, so it must not also be kept as a late
    // refusal, where it could be blamed on a later job.
    EXPECT_FALSE(s.client->takeLateRefusal());
}

// The event that answers trayOk is available through dup() once the call returns, while onDup
// stays silent: calls is still 0 afterwards.
TEST(VtlDuplex, TrayOkStoresTheEventWithoutTheCallback) {
    VtlTestSession s;
    s.open();
    int calls = 0;
    s.client->onDup = [&](const VtlDupEvent&) { ++calls; };
    EXPECT_TRUE(s.client->trayOk());
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(s.client->dup());
    EXPECT_TRUE(s.client->dup()->gate);
}

// One waitDup call confirms the turn once, however often the printer repeats its flip state, and a
// later call may confirm again.
TEST(VtlDuplex, WaitDupSendsFlipGoOncePerCall) {
    VtlTestSession s;
    s.open();
    std::vector<VtlDupState> seen;
    s.client->onDup = [&](const VtlDupEvent& e) { seen.push_back(e.state); };
    // The printer waits for the turn, repeats its flip state, and goes on to the backs
    // only a while after FLIP_GO.
    s.printer.on(EmuType::FLIP_GO, [](EmuSession& p, const EmuFrame& f) {
        EmuCursor c(f.payload);
        std::uint32_t job = c.u32();
        std::uint32_t token = c.u32();
        // The repeated flip carries the same token as the one just confirmed; a client that
        // answered each flip event would send a second FLIP_GO here and fail the count below.
        p.dupEvent(job, wire(VtlDupState::flip), token);
        p.dupEvent(job, wire(VtlDupState::backs), token, false, {3, 5});
        return true;
    });
    s.printerSide().dupEvent(101, wire(VtlDupState::flip), 9);
    auto backs = [](const std::optional<VtlDupEvent>& d) { return d && d->state == VtlDupState::backs; };
    auto event = s.client->waitDup(
        backs, [] { return true; }, 2000);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->skipPages, (std::vector<int>{3, 5}));
    // Unlike the trayOk answer, events met while waiting do reach onDup: the flip sent before the
    // call, the repeat, then the backs.
    EXPECT_EQ(seen, (std::vector<VtlDupState>{VtlDupState::flip, VtlDupState::flip, VtlDupState::backs}));
    auto flips = [&] {
        auto t = s.printer.receivedTypes();
        return std::count(t.begin(), t.end(), EmuType::FLIP_GO);
    };
    EXPECT_EQ(flips(), 1);
    auto flipGo = s.printer.received();
    auto it = std::find_if(flipGo.begin(), flipGo.end(),
                           [](const EmuFrame& f) { return f.type == EmuType::FLIP_GO; });
    // FLIP_GO names the job and the token from the flip event, 101 and then 9, so the printer can
    // tell which turn is confirmed.
    EXPECT_EQ(it->payload, EmuPayload().u32(101).u32(9).data());

    // Already there: no receive at all. A new call may send FLIP_GO again.
    EXPECT_EQ(s.client->waitDup(
                  backs, [] { return false; }, 0),
              event);
    s.printerSide().dupEvent(101, wire(VtlDupState::flip), 10);
    // The predicate also checks the token because the stored event is still the backs state of
    // token 9. Testing the state alone would be satisfied at once, and no second FLIP_GO would go
    // out.
    s.client->waitDup([](const auto& d) { return d && d->state == VtlDupState::backs && d->token == 10; },
                      [] { return true; }, 2000);
    EXPECT_EQ(flips(), 2);
}

// While go returns false, waitDup keeps asking and sends no FLIP_GO. The end of the job stops the
// wait even though the predicate never holds, and the last stored event, still flip, is returned.
TEST(VtlDuplex, WaitDupWaitsForGoAndEndsOnTheJobsEnd) {
    VtlTestSession s;
    s.open();
    std::atomic<int> asked{0};
    s.printerSide().dupEvent(101, wire(VtlDupState::flip), 9);
    auto go = [&] {
        // The third question triggers the cancel, which proves that go is polled repeatedly.
        // Comparing with == sends jobDone once, however many questions follow.
        if (++asked == 3)
            s.printerSide().jobDone(101, wire(VtlOutcome::canceled), 1);
        return false; // the user has not turned the stack yet
    };
    auto event = s.client->waitDup([](const auto&) { return false; }, go, 2000);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->state, VtlDupState::flip);
    EXPECT_TRUE(s.client->done());
    auto t = s.printer.receivedTypes();
    EXPECT_EQ(std::count(t.begin(), t.end(), EmuType::FLIP_GO), 0);
}

TEST(VtlDuplex, ShortEventsFail) {
    VtlTestSession s;
    s.open();
    // The last u8(2) is the count, u16(2) the first page and the lone u8(4) half of the second, so
    // reading the second page number runs out of bytes.
    Bytes promised = EmuPayload().u32(1).u8(1).u32(1).u16(0).u16(0).u8(0).u16(2).u8(2).u16(2).u8(4).data();
    s.printerSide().send(EmuType::DUP_EVENT, promised); // the count promises two pages, one and a half came
    // The malformed event was sent before the status request, so status() meets it while waiting
    // for its own answer and the format error surfaces there.
    EXPECT_EQ(test::errorText<VtlFormatError>([&] { s.client->status(); }), "VTL frame too short");
}

TEST(VtlSettings, SetRequestsAndTheirLevel) {
    VtlTestSession s(3);
    s.open();
    EXPECT_TRUE(s.client->setName("Kitchen").ok());
    // Both values lie outside the signed 16-bit range and are clamped, not wrapped: 40000 becomes
    // 32767, sent as FF 7F, and -40000 becomes -32768, sent as 00 80.
    EXPECT_TRUE(s.client->setCal(40000, -40000).ok());
    EXPECT_TRUE(s.client->clearCal().ok());
    std::vector<Bytes> sets;
    for (const auto& f : s.printer.received())
        if (f.type == EmuType::SET)
            sets.push_back(f.payload);
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[0], EmuPayload().u8(1).str("Kitchen").data());
    EXPECT_EQ(sets[1], (Bytes{2, 0xFF, 0x7F, 0x00, 0x80}));
    EXPECT_EQ(sets[2], Bytes{3});

    // A refused setting is an ordinary result holding key, code and text; setName does not throw
    // for it.
    s.printer.on(EmuType::SET, [](EmuSession& p, const EmuFrame&) {
        p.send(EmuType::SET_DONE, EmuPayload().u8(1).u8(1).str("only on the printer's own network"));
        return true;
    });
    EXPECT_EQ(s.client->setName(""),
              (VtlSetResult{VtlSetKey::name, VtlSetCode::face, "only on the printer's own network"}));

    VtlTestSession old(2);
    old.open();
    // The level check must come before any write, so the number of frames the older printer
    // received may not change.
    std::size_t before = old.printer.received().size();
    EXPECT_EQ(test::errorText<VtlFormatError>([&] { old.client->setName("x"); }),
              "SET needs a protocol-3 printer");
    EXPECT_EQ(old.printer.received().size(), before);
}

TEST(VtlFirmware, AnUploadInPortions) {
    VtlTestSession s;
    EXPECT_EQ(test::errorText<VtlFormatError>([&] { s.client->firmwareBegin(10); }), "HELLO first");
    s.client->hello("VANTREL-macOS-firmware");
    s.client->status();
    Bytes file = noiseBits(8, 150000);
    // An empty optional from firmwareBegin means that the upload may go on; a value would be an
    // early result.
    ASSERT_FALSE(s.client->firmwareBegin(static_cast<std::int64_t>(file.size())));
    std::vector<std::size_t> frames;
    s.printer.on(EmuType::FW_DATA, [&](EmuSession&, const EmuFrame& f) {
        frames.push_back(f.payload.size());
        // Returning false lets the emulator handle the frame as well, which firmwareReceived() and
        // the final result depend on.
        return false;
    });
    s.client->firmwareData(file, 0, 100000);
    EXPECT_FALSE(s.client->takeEarlyFwResult());
    s.client->firmwareData(file, 100000, 50000);
    // An empty portion at the very end of the file is valid and sends no frame, so the list below
    // has three sizes. Chunks do not span calls: 100000 is cut into 61440 and 38560, and 50000
    // starts afresh.
    s.client->firmwareData(file, 150000, 0);
    auto result = s.client->firmwareResult(2000);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (VtlFwResult{true, "", "", "2.5.0"}));
    EXPECT_EQ(s.printer.firmwareReceived(), file);
    EXPECT_EQ(frames, (std::vector<std::size_t>{61440, 38560, 50000}));
    // Offset 149999 plus 2 bytes reaches one byte past the end of the 150000-byte file.
    EXPECT_THROW(s.client->firmwareData(file, 149999, 2), VtlFormatError);
}

TEST(VtlFirmware, DataIsCutIntoChunks) {
    VtlTestSession s;
    s.open();
    std::vector<std::size_t> frames;
    s.printer.on(EmuType::FW_DATA, [&](EmuSession&, const EmuFrame& f) {
        frames.push_back(f.payload.size());
        return true;
    });
    s.client->firmwareData(Bytes(150000, 7), 0, 150000);
    // The status round trip follows the data on the same stream, so its answer shows that the
    // earlier frames were handled before the sizes are compared.
    s.client->status();
    EXPECT_EQ(frames, (std::vector<std::size_t>{61440, 61440, 27120}));
}

// With a different key hello still succeeds; the refusal arrives as the value of firmwareBegin,
// with the code "auth".
TEST(VtlFirmware, TheWrongKeyIsRefusedBeforeAnyData) {
    auto options = printerAt(5);
    options.key = Bytes(32, 0x42);
    VtlTestSession s(options);
    s.client->hello("VANTREL-macOS-firmware");
    auto early = s.client->firmwareBegin(1000);
    ASSERT_TRUE(early);
    EXPECT_FALSE(early->ok);
    EXPECT_EQ(early->code, "auth");
}

TEST(VtlFirmware, EarlyResultsAreTakenPastOtherFrames) {
    VtlTestSession s;
    s.open();
    std::vector<VtlJobEvent> events;
    s.client->onEvent = [&](const VtlJobEvent& e) { events.push_back(e); };
    s.printerSide().jobEvent(1, 1, 0, 0, 0);
    s.printerSide().send(EmuType::FW_RESULT,
                         EmuPayload().u8(0).str("battery").str("low battery").str("2.4.1"));
    s.printerSide().send(EmuType::STATUS_R, toBytes("{}"));
    std::optional<VtlFwResult> early;
    // The frames arrive on another thread, so an empty answer may just mean not yet; the loop
    // retries for about one second. The job event ahead of the result is passed to onEvent on the
    // way.
    for (int i = 0; i < 200 && !early; ++i) {
        early = s.client->takeEarlyFwResult();
        if (!early)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(early);
    EXPECT_EQ(early->code, "battery");
    EXPECT_EQ(events.size(), 1u);
    // The frame after the result stays queued.
    auto next = s.client->connection().receive(2000);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->type, VtlType::statusR);
}
