/*
 * Drives VtlClient over a real session against a scripted printer emulator and checks both what
 * the client returns and which frames the printer received. Most tests open a VtlTestSession,
 * replace the emulator's answer to one frame type with on(), script() or silence(), and then make
 * the client call under test. A handler that returns true has dealt with the frame itself, while
 * false leaves the usual handling in place. A status() call often serves as a barrier: once its
 * answer is in, the frames sent before it have been read. Tests about waiting either shorten the
 * client's timeouts or install a ManualClock.
 */
#include "Runtime/ClockOverride.h"
#include "Runtime/ManualClock.h"
#include "Runtime/Task.h"
#include "Support/ErrorText.h"
#include "Vtl/VtlErrors.h"
#include "Vtl/VtlTestSession.h"
#include "Vtl/VtlWriter.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

TEST(VtlClient, HelloReadsThePrinterAndAuthProvesTheKey) {
    auto options = printerAt(4);
    options.serial = "vt24a0009999"; // printers may send their serial in lower case
    options.nonce = Bytes(32, 'n');
    // The client reads the nonce as text, so this one byte becomes the three bytes of U+FFFD: 5 +
    // 3 + 26 = 34 bytes. auth() below succeeds only if both sides compute the proof over that
    // repaired text.
    options.nonce[5] = 0xFF; // not UTF-8
    VtlTestSession s(options);
    VtlHello h = s.client->hello("VANTREL-macOS-test");
    EXPECT_EQ(h.proto, 4);
    EXPECT_EQ(h.serial, "vt24a0009999");
    EXPECT_EQ(h.firmware, "2.4.1");
    EXPECT_EQ(h.model, "VANTREL P1");
    EXPECT_EQ(h.nonce, "nnnnn\xEF\xBF\xBD" + std::string(26, 'n'));
    // Answered from the first HELLO: helloNames() below still holds a single name.
    EXPECT_EQ(s.client->hello(), h);
    EXPECT_TRUE(s.client->proto4());
    EXPECT_FALSE(s.client->proto5());
    s.client->auth();
    EXPECT_TRUE(s.printerSide().authed());
    EXPECT_EQ(s.printer.helloNames(), std::vector<std::string>{"VANTREL-macOS-test"});
    // The status exactly as the printer sent it: its own JSON, with the page counter it adds.
    EXPECT_EQ(toString(s.client->status()), "{\"pg\":0," + s.printer.options().statusJson.substr(1));
    EXPECT_TRUE(s.printer.faults().empty());
}

TEST(VtlClient, AuthNeedsHelloAndTheRightKey) {
    VtlTestSession first;
    EXPECT_EQ(test::errorText<VtlFormatError>([&] { first.client->auth(); }), "HELLO first");
    // The order is checked on the client's side, before anything is sent.
    EXPECT_TRUE(first.printer.received().empty());

    auto options = printerAt(5);
    options.key = Bytes(32, 0x42); // this printer holds another key
    VtlTestSession other(options);
    other.client->hello("VANTREL-macOS-test");
    VtlErrCode code{};
    EXPECT_EQ(test::errorText<VtlClosedError>([&] { other.client->auth(); },
                                              [&](const VtlClosedError& e) { code = e.code(); }),
              "authentication failed");
    EXPECT_EQ(code, VtlErrCode::auth);
}

// Runs each request against a printer that stays silent on just that frame type. A timeout must
// surface as VtlClosedError naming the request, with code none because the printer gave no reason.
TEST(VtlClient, UnansweredRequestsFailWithTheirName) {
    struct Case {
        EmuType type;
        std::function<void(VtlClient&)> call;
        std::string text;
    } cases[] = {
        {EmuType::HELLO, [](VtlClient& c) { c.hello("x"); }, "VTL: the printer did not answer HELLO"},
        {EmuType::AUTH, [](VtlClient& c) { c.auth(); }, "VTL: the printer did not answer AUTH"},
        {EmuType::STATUS, [](VtlClient& c) { c.status(); }, "VTL: the printer did not answer STATUS"},
        {EmuType::JOB_REQ, [](VtlClient& c) { c.requestJob(0, 1, "doc", "me", 0); },
         "VTL: the printer did not answer JOB_REQ"},
        {EmuType::RESUME, [](VtlClient& c) { c.resume(1, 2); }, "VTL: the printer did not answer RESUME"},
        {EmuType::TRAY_OK, [](VtlClient& c) { c.trayOk(); }, "VTL: the printer did not answer TRAY_OK"},
        {EmuType::SET, [](VtlClient& c) { c.clearCal(); }, "VTL: the printer did not answer SET"},
        {EmuType::RM_SET, [](VtlClient& c) { c.rmSet(RmSetValue::on); }, "VTL: the printer did not answer"},
        {EmuType::FW_BEGIN, [](VtlClient& c) { c.firmwareBegin(10); },
         "VTL: the printer did not answer the firmware upload"},
    };
    for (const auto& c : cases) {
        VtlTestSession s;
        s.silence(c.type);
        // The handshake goes only as far as the case needs: HELLO is tested on a bare session,
        // AUTH after HELLO, the rest after both.
        if (c.type != EmuType::HELLO)
            s.client->hello("VANTREL-macOS-test");
        if (c.type != EmuType::HELLO && c.type != EmuType::AUTH)
            s.client->auth();
        // Shortened only now, so the handshake above keeps its normal time limit on a slow
        // machine.
        s.client->replyTimeoutMs = 50;
        s.client->firmwareReplyMs = 50;
        // Starts at a value that is not expected, so the check below proves the code came from the
        // exception.
        VtlErrCode code = VtlErrCode::busy;
        EXPECT_EQ(test::errorText<VtlClosedError>([&] { c.call(*s.client); },
                                                  [&](const VtlClosedError& e) { code = e.code(); }),
                  c.text);
        EXPECT_EQ(code, VtlErrCode::none) << c.text;
    }
}

// Unlike the requests above, an unanswered cancel is reported by the return value and does not
// throw.
TEST(VtlClient, CancelWithoutAnAnswerIsFalse) {
    VtlTestSession s;
    s.open();
    s.silence(EmuType::CANCEL);
    s.client->replyTimeoutMs = 50;
    EXPECT_FALSE(s.client->cancel(77));
}

TEST(VtlClient, JobRequestsAreAnsweredAsScripted) {
    VtlTestSession s;
    s.open();
    EXPECT_EQ(s.client->requestJob(0, 3, "doc", "ann", 0), VtlGrant::ok(101));

    // Chooses by the page count as it arrives on the wire, where it is limited to 0..65535: a
    // request for -3 pages comes in as 0 and is refused, one for 100000 comes in as 65535 and is
    // told to wait.
    s.printer.script([](const EmuJobRequest& r) {
        EmuJobAnswer a;
        if (r.pages == 0) {
            a.kind = EmuJobAnswer::refuse;
            a.code = 5;
            a.message = "no pages";
        } else {
            a.kind = EmuJobAnswer::wait;
            a.ticket = 900;
            a.position = 2;
            a.retryMs = 1500;
        }
        return a;
    });
    EXPECT_EQ(s.client->requestJob(0, -3, "doc", "ann", 0), VtlGrant::no(VtlErrCode::noPrint, "no pages"));
    EXPECT_EQ(s.client->requestJob(0, 100000, "doc", "ann", VtlProtocol::jobDuplex),
              VtlGrant::wait(900, 2, 1500));
    auto requests = s.printer.jobRequests();
    // The first of the three is the grant above, made before the script was installed.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].pages, 0);
    EXPECT_EQ(requests[2].pages, 65535);
    EXPECT_EQ(requests[2].flags, VtlProtocol::jobDuplex);
    // A JOB_NO that answers the request is no late refusal.
    EXPECT_FALSE(s.client->takeLateRefusal());
}

TEST(VtlClient, TwoSidedJobsNeedLevelFive) {
    VtlTestSession s(4);
    s.open();
    // Counted before the refused call: the client must throw without having sent a frame.
    std::size_t before = s.printer.received().size();
    EXPECT_EQ(test::errorText<VtlFormatError>(
                  [&] { s.client->requestJob(0, 2, "doc", "ann", VtlProtocol::jobDuplex); }),
              "2-sided printing needs a protocol-5 printer");
    EXPECT_EQ(s.printer.received().size(), before);
    s.client->requestJob(0, 2, "doc", "ann", 0);
    // At level 4 the request carries no flags field at all, which is different from flags of 0.
    EXPECT_FALSE(s.printer.jobRequests().at(0).flags.has_value());
    EXPECT_TRUE(s.printer.faults().empty());
}

// The place in line belongs to the ticket and not to the session, so a client may hang up and come
// back. Positions run 2, then 1, and the third session gets the grant.
TEST(VtlClient, TicketsCarryTheWaitAcrossSessions) {
    PrinterEmulator printer(printerAt(5));
    printer.waitInLine(2);
    useTestKey();
    std::uint32_t ticket = 0;
    std::vector<int> positions;
    // The limit of five only keeps a printer that never grants from looping forever; three rounds
    // are expected.
    for (int attempt = 0; attempt < 5; ++attempt) {
        VtlClient c(std::make_shared<VtlConnection>(printer.connect()));
        c.hello("VANTREL-macOS-test");
        c.auth();
        VtlGrant g = c.requestJob(ticket, 1, "doc", "ann", 0);
        c.close();
        if (g.kind == VtlGrant::Kind::ok)
            break;
        // Sent back in the next round; 0 in the first round means no ticket yet. The break on a
        // grant comes before this line, so after the loop the variable still holds the ticket that
        // the last request carried.
        ticket = g.ticket;
        positions.push_back(g.position);
    }
    EXPECT_EQ(positions, (std::vector<int>{2, 1}));
    EXPECT_EQ(printer.jobRequests().back().ticket, ticket);
    EXPECT_EQ(printer.sessionCount(), 3);
}

TEST(VtlClient, QueueReportsAreCutToSixteenItems) {
    std::vector<VtlQueueItem> items;
    // 20 items for a limit of 16. The first has a page count too large for its 16-bit field and
    // must be written as 65535.
    for (std::uint32_t i = 0; i < 20; ++i)
        items.push_back({i + 1, i == 0 ? 70000 : static_cast<int>(i), i % 2 == 0});
    Bytes frame = VtlClient::queueFrame(7, 3, "ann", items);
    // Skips the 8-byte frame header to read the payload alone.
    VtlReader r(ByteView(frame).subspan(8));
    EXPECT_EQ(r.u32(), 7u);
    EXPECT_EQ(r.u32(), 3u);
    EXPECT_EQ(r.str(), "ann");
    EXPECT_EQ(r.u8(), 16);
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u16(), 65535);
    // The item's true flag goes out as the value 2.
    EXPECT_EQ(r.u8(), 2);
    // One of the 16 items has been read; the other 15 take 4 + 2 + 1 = 7 bytes each.
    EXPECT_EQ(r.remaining(), 15u * 7u);

    VtlTestSession level5;
    EXPECT_FALSE(level5.client->sendQueue(7, 3, "ann", items)); // before HELLO
    level5.open();
    // A source of 0 is refused even on a session that could carry the report.
    EXPECT_FALSE(level5.client->sendQueue(0, 3, "ann", items));
    EXPECT_TRUE(level5.client->sendQueue(7, 3, "ann", {{5, 2, true}}));
    level5.client->status(); // the queue report arrived before this answer
    ASSERT_EQ(level5.printer.queues().size(), 1u);
    EXPECT_EQ(level5.printer.queues()[0].items, (std::vector<EmuQueueReport::Item>{{5, 2, 2}}));

    VtlTestSession level2(2);
    level2.open();
    // Level 2 has no queue reports, so the call must return false and leave the wire untouched.
    std::size_t before = level2.printer.received().size();
    EXPECT_FALSE(level2.client->sendQueue(7, 3, "ann", items));
    EXPECT_EQ(level2.printer.received().size(), before);
}

// Sends a whole page at the lowest and the highest level used here and compares the bitmap the
// emulator decoded with the one that went in.
TEST(VtlClient, APagePrintsAndDecodesToTheSameBitmap) {
    for (int proto : {1, 5}) {
        VtlTestSession s(proto);
        s.open();
        ASSERT_EQ(s.client->requestJob(0, 1, "doc", "ann", 0).kind, VtlGrant::Kind::ok);
        // 4003 = 500 * 8 + 3, so each row takes 501 bytes and uses only three bits of the last.
        const int width = 4003, rows = 300; // a partial last byte, several data frames
        Bytes bits = noiseBits(width, rows, 7);
        VtlPage page = simplePage(width, rows, bits);
        // Noise hardly compresses, which keeps the data above two chunks. The check guards the
        // test itself: with a single frame the splitting would go untested.
        ASSERT_GT(page.zlib.size(), 2u * VtlProtocol::dataChunk);
        ASSERT_EQ(s.client->pageBegin(page, 1, 2000), PageGrant::go);
        EXPECT_EQ(s.client->sendPageData(page), static_cast<std::int64_t>(page.zlib.size()));
        s.client->endJob();
        std::optional<VtlJobDone> done = s.client->waitDone(2000);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->outcome, VtlOutcome::printed);
        EXPECT_EQ(done->sheetsOut, 1);
        auto pages = s.printer.pages();
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_TRUE(pages[0].ok()) << pages[0].fault;
        EXPECT_EQ(pages[0].bits, bits);
        EXPECT_EQ(pages[0].dpi, 600);
        EXPECT_EQ(pages[0].pageNo, 1);
        EXPECT_TRUE(s.printer.faults().empty()) << s.printer.faults().front();
        // Every data frame stays within one chunk.
        for (const auto& f : s.printer.received()) {
            if (f.type == EmuType::PAGE_DATA) {
                EXPECT_LE(f.payload.size(), static_cast<std::size_t>(VtlProtocol::dataChunk));
            }
        }
    }
}

TEST(VtlClient, V32PagesNeedLevelTwo) {
    VtlTestSession s(1);
    s.open();
    VtlPage page = simplePage(8, 1, Bytes{0xFF});
    page.enc = VtlEncoding::v32Zlib;
    EXPECT_EQ(test::errorText<VtlFormatError>([&] { s.client->pageBegin(page, 1, 1000); }),
              "a V32 page on a protocol-1 session");
}

// The printer may answer PAGE_BEGIN with something other than PAGE_GO, and each such answer ends
// the call with its own grant. No answer at all gives silent after the 100 ms passed in, and not
// an exception.
TEST(VtlClient, PageBeginEndsOnWhatThePrinterSays) {
    VtlPage page = simplePage(8, 1, Bytes{0xFF});
    struct Case {
        std::string name;
        std::function<void(EmuSession&)> answer;
        PageGrant grant;
    } cases[] = {
        {"done", [](EmuSession& p) { p.jobDone(101, wire(VtlOutcome::canceled), 0); }, PageGrant::done},
        {"refused", [](EmuSession& p) { p.jobNo(7, "tray"); }, PageGrant::refused},
        {"again", [](EmuSession& p) { p.pageAgain(1); }, PageGrant::again},
        {"silent", [](EmuSession&) {}, PageGrant::silent},
    };
    for (const auto& c : cases) {
        VtlTestSession s;
        s.open();
        s.printer.on(EmuType::PAGE_BEGIN, [&](EmuSession& p, const EmuFrame&) {
            c.answer(p);
            return true;
        });
        EXPECT_EQ(s.client->pageBegin(page, 2, 100), c.grant) << c.name;
    }
}

// A grant for the wrong page is a protocol error and throws; taking it as go would send page 2 to
// a printer that expects page 3.
TEST(VtlClient, PageGoForAnotherPageFails) {
    VtlTestSession s;
    s.open();
    s.printer.on(EmuType::PAGE_BEGIN, [](EmuSession& p, const EmuFrame&) {
        p.send(EmuType::PAGE_GO, EmuPayload().u16(3));
        return true;
    });
    EXPECT_EQ(
        test::errorText<VtlFormatError>([&] { s.client->pageBegin(simplePage(8, 1, Bytes{0}), 2, 1000); }),
        "VTL: PAGE_GO for page 3, expected 2");
}

TEST(VtlClient, AJobDoneDuringPageBeginAlsoEndsWaitDone) {
    VtlTestSession s;
    s.open();
    s.printer.on(EmuType::PAGE_BEGIN, [](EmuSession& p, const EmuFrame&) {
        p.jobDone(101, wire(VtlOutcome::failed), 2);
        return true;
    });
    ASSERT_EQ(s.client->pageBegin(simplePage(8, 1, Bytes{0}), 1, 2000), PageGrant::done);
    // With no pong and no time to wait, waitDone can only return what pageBegin read and kept.
    s.silence(EmuType::PING);
    auto done = s.client->waitDone(0);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->outcome, VtlOutcome::failed);
    EXPECT_EQ(done->sheetsOut, 2);
    EXPECT_EQ(done->end, "OK");
}

TEST(VtlClient, PageAgainStopsThePageData) {
    VtlTestSession s;
    s.open();
    s.client->requestJob(0, 2, "doc", "ann", 0);
    VtlPage page = simplePage(4000, 400, noiseBits(4000, 400));
    // Enough frames that stopping after the first ones leaves a clear remainder unsent.
    ASSERT_GT(page.zlib.size(), 3u * VtlProtocol::dataChunk);
    ASSERT_EQ(s.client->pageBegin(page, 1, 2000), PageGrant::go);
    // The printer asks for page 1 again as soon as the first data frame arrives.
    s.printer.on(EmuType::PAGE_DATA, [](EmuSession& p, const EmuFrame&) {
        p.pageAgain(1);
        return true;
    });
    // Give the printer's answer time to arrive: the client pumps before every frame.
    int calls = 0;
    s.client->side = [&]() -> std::optional<Bytes> {
        // The second call comes after the first data frame was written. Waiting until the printer
        // has it, and a little longer, lets PAGE_AGAIN arrive before the next pump, so the stop
        // does not depend on timing luck.
        if (++calls == 2) {
            s.printer.waitForType(EmuType::PAGE_DATA, 1);
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    };
    std::int64_t sent = s.client->sendPageData(page);
    EXPECT_LT(sent, static_cast<std::int64_t>(page.zlib.size()));
    // Only the last frame may be shorter than a chunk, and it was never reached, so the count of
    // bytes sent is a whole number of chunks.
    EXPECT_EQ(sent % VtlProtocol::dataChunk, 0);
    EXPECT_EQ(s.client->againFrom(), 1);
    // againFrom() only looks, while takeAgain() also clears the request; after it, 0 means none is
    // pending.
    EXPECT_EQ(s.client->takeAgain(), 1);
    EXPECT_EQ(s.client->againFrom(), 0);
    // Brings the printer up to date first: a PAGE_END sent by mistake would be in its list by the
    // time this answer arrives.
    s.client->status();
    auto types = s.printer.receivedTypes();
    EXPECT_EQ(std::count(types.begin(), types.end(), EmuType::PAGE_END), 0);
}

TEST(VtlClient, EventsGoToTheHandlerOrAreDropped) {
    VtlTestSession s;
    s.open();
    // Without a handler the event is dropped before it is parsed. The same two bytes at the end of
    // the test, with a handler set, raise a format error.
    s.printerSide().send(EmuType::JOB_EVENT, Bytes{1, 2}); // short, but nobody listens
    s.client->status();
    s.client->pump();

    std::vector<VtlJobEvent> events;
    s.client->onEvent = [&](const VtlJobEvent& e) { events.push_back(e); };
    s.printerSide().jobEvent(101, 2, 1, 3, 3, "Paper jam\n\x1b[31m");
    s.client->status();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].hold, 3);
    // The handler gets the printer's text unchanged, line break and escape sequence included;
    // whoever displays it has to deal with them.
    EXPECT_EQ(events[0].message, "Paper jam\n\x1b[31m");
    s.printerSide().send(EmuType::JOB_EVENT, Bytes{1, 2});
    EXPECT_EQ(test::errorText<VtlFormatError>([&] { s.client->status(); }), "VTL frame too short");
}

// Refusals that no request was waiting for are kept aside, one at a time. A later one does not
// replace the first, which is usually the cause, and taking it makes room for the next.
TEST(VtlClient, TheFirstLateRefusalIsKept) {
    VtlTestSession s;
    s.open();
    s.printerSide().jobNo(4, "first");
    s.printerSide().jobNo(5, "second");
    s.client->status();
    EXPECT_EQ(s.client->takeLateRefusal(), (VtlRefusal{VtlErrCode::page, "first"}));
    EXPECT_FALSE(s.client->takeLateRefusal());
    s.printerSide().jobNo(6, "third");
    // Drops the session right behind the refusal, so the client has both the frame and the end to
    // deal with.
    s.printerSide().drop();
    // The refusal that came before the session ended is still handed over.
    EXPECT_TRUE(s.printer.waitUntil([&] { return s.client->connection().endReason().has_value(); }));
    EXPECT_EQ(s.client->takeLateRefusal(), (VtlRefusal{VtlErrCode::updating, "third"}));
}

TEST(VtlClient, PongsCountAsHeardWhileWaitingForTheEnd) {
    auto clock = std::make_shared<ManualClock>(1000);
    // Installed before the session is created and, being declared first, removed only after the
    // session is gone.
    ClockOverride use(clock);
    VtlTestSession s;
    s.open();
    s.client->pingEveryMs = 10; // each receive waits 20 ms
    std::atomic<int> pings{0};
    s.printer.on(EmuType::PING, [&](EmuSession& p, const EmuFrame&) {
        // Fifteen steps of 30 ms make 450 ms, well past the 100 ms of silence allowed, so the wait
        // lasts this long only if pongs count as hearing from the printer.
        if (++pings == 15)
            p.jobDone(101, wire(VtlOutcome::printed), 1);
        p.send(EmuType::PONG);
        return true;
    });
    std::atomic<int> turns{0}; // rounds of the wait's loop
    s.client->side = [&]() -> std::optional<Bytes> {
        ++turns;
        return std::nullopt;
    };
    // Silence of 100 ms would end the wait; the pongs keep it going until JOB_DONE. The clock
    // steps 30 ms only while the client waits and the pong to its last ping has been heard:
    // each step ends one receive with nothing, and one ping goes out (the connection drops its
    // pong as it reads it, noting the time).
    auto waiting = Task::spawn([&] { return s.client->waitDone(100); });
    // The bound of 20 leaves room beyond the 15 steps needed and still ends the test if JOB_DONE
    // is missed.
    for (int step = 0; step < 20 && !waiting.isFinished(); ++step) {
        // In step n the loop must have begun round n + 1, sent n pings, gone to sleep on the clock
        // and heard the last pong at the present time. Advancing earlier could skip a ping or
        // count a pong as late.
        const bool settled = s.printer.waitUntil([&] {
            return waiting.isFinished() || (turns == step + 1 && pings == step && clock->waiters() == 1 &&
                                            s.client->connection().lastHeardMs() == clock->monotonicMs());
        });
        if (!settled) {
            ADD_FAILURE() << "the wait did not settle after " << step << " steps";
            // Ends the wait in the task, which would otherwise sleep on a clock nobody moves and
            // block value() below.
            s.client->close();
            break;
        }
        clock->advance(30);
    }
    std::optional<VtlJobDone> done;
    EXPECT_NO_THROW(done = waiting.value());
    EXPECT_TRUE(done);
    EXPECT_EQ(pings.load(), 15);
}

// No job was requested, so no JOB_DONE comes. Giving up yields an empty result, not an exception.
TEST(VtlClient, WaitDoneGivesUpAfterSilence) {
    VtlTestSession s;
    s.open();
    EXPECT_FALSE(s.client->waitDone(30));
}

TEST(VtlClient, SideFramesGoOutWhileWaiting) {
    VtlTestSession s(5);
    s.open();
    int asked = 0;
    // The client asks this hook for extra frames while it waits. Only the second call hands one
    // over, which shows that the hook is asked repeatedly and that nullopt sends nothing.
    s.client->side = [&]() -> std::optional<Bytes> {
        if (++asked != 2)
            return std::nullopt;
        return VtlClient::queueFrame(9, 1, "ann", {{3, 4, false}});
    };
    // JOB_DONE is sent only in answer to the queue report, so the wait can succeed only if the
    // side frame went out.
    s.printer.on(EmuType::QUEUE, [](EmuSession& p, const EmuFrame&) {
        p.jobDone(101, wire(VtlOutcome::printed), 0);
        return false; // and record it as usual
    });
    EXPECT_TRUE(s.client->waitDone(2000));
    // The handler sends JOB_DONE before the report is recorded, so the client can return first;
    // hence the wait.
    ASSERT_TRUE(s.printer.waitUntil([&] { return s.printer.queues().size() == 1; }));
    EXPECT_EQ(s.printer.queues()[0].source, 9u);
}

TEST(VtlClient, ErrFromThePrinterEndsTheWaitWithItsCode) {
    VtlTestSession s;
    s.open();
    s.printer.on(EmuType::JOB_REQ, [](EmuSession& p, const EmuFrame&) {
        // The text becomes part of the exception's message with CR and LF written out as visible
        // escapes, so it stays on one line.
        p.err(wire(VtlErrCode::updating), "updating\r\nfirmware");
        return true;
    });
    VtlErrCode code{};
    EXPECT_EQ(test::errorText<VtlClosedError>([&] { s.client->requestJob(0, 1, "doc", "ann", 0); },
                                              [&](const VtlClosedError& e) { code = e.code(); }),
              "updating\\r\\nfirmware");
    EXPECT_EQ(code, VtlErrCode::updating);
}

TEST(VtlClient, ALostSessionFailsEveryCall) {
    VtlTestSession s;
    s.open();
    s.printer.on(EmuType::PAGE_DATA, [](EmuSession& p, const EmuFrame&) {
        p.drop(); // the printer goes away in the middle of a page
        return true;
    });
    VtlPage page = simplePage(4000, 200, noiseBits(4000, 200));
    ASSERT_EQ(s.client->pageBegin(page, 1, 2000), PageGrant::go);
    // The drop may be noticed while data is still being written or only in the wait afterwards, so
    // both calls stand under one check.
    std::string text = test::errorText<VtlClosedError>([&] {
        s.client->sendPageData(page);
        s.client->waitDone(2000);
    });
    // rfind with position 0 tests for a prefix. The reason in brackets depends on where the loss
    // was noticed and is not compared here.
    EXPECT_EQ(text.rfind("VTL: the session to the printer was lost (", 0), 0u) << text;
    // Once the reason is recorded the wording is settled, and every further call reports it, so
    // the next check can compare the full text.
    ASSERT_TRUE(s.printer.waitUntil([&] { return s.client->connection().endReason().has_value(); }));
    EXPECT_EQ(test::errorText<VtlClosedError>([&] { s.client->pump(); }),
              "VTL: the session to the printer was lost (VTL: the printer closed the session)");
}

TEST(VtlClient, CloseFromAnotherThreadWakesTheDriver) {
    VtlTestSession s;
    s.open();
    s.silence(EmuType::STATUS);
    auto clock = std::make_shared<ManualClock>(1000);
    ClockOverride use(clock); // stands still: only the close can end the wait
    auto text = wokenBy(
        *clock, [&] { return test::errorText<VtlClosedError>([&] { s.client->status(); }); },
        [&] {
            // Closing only after the printer has STATUS makes sure the request went out, so that
            // the close meets the client waiting for the answer.
            s.printer.waitForType(EmuType::STATUS);
            s.client->close();
        });
    // Empty if the call did not return, which is reported here as a failure and not as a hanging
    // test.
    ASSERT_TRUE(text) << "the close did not wake the driver";
    EXPECT_TRUE(isLostByClose(*text)) << *text;
}

TEST(VtlClient, ALateAnswerIsDroppedByTheNextWait) {
    VtlTestSession s;
    s.open();
    s.printer.on(EmuType::STATUS, [](EmuSession& p, const EmuFrame&) {
        // Three times the client's 50 ms limit: STATUS_R is sent when nobody is waiting for it any
        // more.
        std::this_thread::sleep_for(150ms);
        p.send(EmuType::STATUS_R, toBytes("{}"));
        return true;
    });
    s.client->replyTimeoutMs = 50;
    EXPECT_EQ(test::errorText<VtlClosedError>([&] { s.client->status(); }),
              "VTL: the printer did not answer STATUS");
    s.client->replyTimeoutMs = 2000;
    // The stale STATUS_R must be skipped and not taken for the answer to this request. It also
    // shows that a timeout leaves the session usable.
    EXPECT_EQ(s.client->requestJob(0, 1, "doc", "ann", 0), VtlGrant::ok(101));
    auto types = s.printer.receivedTypes();
    EXPECT_EQ(types.back(), EmuType::JOB_REQ);
}

TEST(VtlClient, ParsersReadTheCatalogueAndRefuseShortPayloads) {
    auto frame = [](VtlType type, const Bytes& payload) { return VtlFrame{type, payload}; };
    // Stops after the sheet count, 4 + 1 + 2 = 7 bytes, without the text that should follow.
    Bytes done7 = EmuPayload().u32(101).u8(0).u16(3).data();
    EXPECT_THROW(VtlClient::parseDone(frame(VtlType::jobDone, done7)), VtlFormatError);
    // 0xFF never occurs in UTF-8 and 0xC3 lacks its second byte, so each is replaced by a U+FFFD
    // of its own.
    Bytes doneOddEnd = EmuPayload().u32(101).u8(1).u16(3).bytes(Bytes{0xFF, 0xC3}).str("").data();
    VtlJobDone d = VtlClient::parseDone(frame(VtlType::jobDone, doneOddEnd));
    EXPECT_EQ(d.end, "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(d.outcome, VtlOutcome::failed);

    Bytes event =
        EmuPayload().u32(7).u8(3).u16(2).u16(4).u8(5).str("toner").u8(99).data(); // extra bytes ignored
    EXPECT_EQ(VtlClient::parseEvent(frame(VtlType::jobEvent, event)), (VtlJobEvent{7, 3, 2, 4, 5, "toner"}));
    // Not even the leading result byte is there, so the parser must throw and not read past the
    // end.
    EXPECT_THROW(VtlClient::parseFw(frame(VtlType::fwResult, {})), VtlFormatError);
    EXPECT_EQ(
        VtlClient::parseFw(frame(VtlType::fwResult, EmuPayload().u8(2).str("").str("").str("2.5").data())),
        (VtlFwResult{true, "", "", "2.5"}));
}

// A deadline is the present time plus a limit. With the clock at 5000 and the largest 64-bit
// limit, a plain sum would overflow into the past and time out at once; it has to stop at the
// maximum.
TEST(VtlClient, TheLongestLimitsSaturate) {
    auto clock = std::make_shared<ManualClock>(5000);
    ClockOverride use(clock);
    VtlTestSession s;
    s.client->replyTimeoutMs = std::numeric_limits<std::int64_t>::max();
    s.open();
    EXPECT_FALSE(s.client->status().empty());
    s.client->firmwareReplyMs = std::numeric_limits<std::int64_t>::max();
    // False is still an answer from the printer: a timeout here throws, as the firmware case
    // further up shows.
    EXPECT_FALSE(s.client->firmwareBegin(10));
}

TEST(VtlClient, APrinterThatFloodsDuringALargePage) {
    // The printer grants the page, then sends 24 MB without reading anything, with job events
    // among the frames. Frames the client never acts on (pongs, a type it does not know) are
    // dropped as they come: the page goes out whole and every event arrives. Frames it takes
    // but cannot take while its write is blocked end the session at the bound instead of hanging.
    struct Row {
        std::string name;
        EmuType flood;
        std::string lost; // empty: the page goes out and the session lives
    };
    const std::vector<Row> rows = {
        {"pongs", EmuType::PONG, ""},
        {"an unknown type", static_cast<EmuType>(0x7E), ""},
        {"job events", EmuType::JOB_EVENT,
         "VTL: the session to the printer was lost (VTL: the printer sent more than 1 MiB without being "
         "asked)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VtlTestSession s;
        s.open();
        std::atomic<int> events{0};
        s.client->onEvent = [&](const VtlJobEvent& e) {
            // In the job events row the flood itself consists of events with an empty message;
            // only the marked ones are counted.
            if (e.message == "among")
                ++events;
        };
        s.printer.on(EmuType::PAGE_BEGIN, [&row](EmuSession& p, const EmuFrame&) {
            p.send(EmuType::PAGE_GO, EmuPayload().u16(1));
            // For job events the payload starts with valid fields and an empty message, and the
            // 60000 zeros behind them are extra bytes that the parser ignores. The large size
            // fills the 1 MiB bound with about 18 untaken frames.
            const Bytes payload =
                row.flood == EmuType::JOB_EVENT
                    ? EmuPayload().u32(101).u8(2).u16(0).u16(1).u8(0).str("").bytes(Bytes(60000, 0)).data()
                    : Bytes(60000, 0x55);
            // 400 frames of 60000 bytes make the 24 MB. The loop ends early once the client has
            // given up the session.
            for (int i = 0; i < 400 && !p.dropped(); ++i) {
                p.send(row.flood, payload);
                // True for i = 0, 40, ... 360, which gives the 10 events expected at the end.
                if (i % 40 == 0)
                    p.jobEvent(101, 2, 0, 1, 0, "among");
            }
            return true;
        });
        VtlPage page;
        page.widthPx = 4800;
        page.rows = 7000;
        page.codedLength = 4'600'000;
        // 38400 bits are 4800 bytes a row, times 960 rows: 4,608,000 bytes. The noise stands in
        // directly for compressed data, since this handler replaces the emulator's own page
        // handling.
        page.zlib = noiseBits(4800 * 8, 960, 9); // 4.6 MB
        ASSERT_GT(page.zlib.size(), 4'500'000u);
        ASSERT_EQ(s.client->pageBegin(page, 1, 2000), PageGrant::go);
        // The second function closes the client to free a call that hangs, and the empty result
        // then fails the check below.
        auto text = finishes(
            [&] {
                return test::errorText<VtlClosedError>([&] {
                    EXPECT_EQ(s.client->sendPageData(page), static_cast<std::int64_t>(page.zlib.size()));
                });
            },
            [&] { s.client->close(); });
        ASSERT_TRUE(text) << "the page data hung against the flood";
        if (!row.lost.empty()) {
            EXPECT_EQ(*text, row.lost);
            continue;
        }
        // The text errorText returns when nothing was thrown.
        EXPECT_EQ(*text, "no error");
        EXPECT_FALSE(s.client->status().empty()); // every event is in by the answer
        EXPECT_EQ(events.load(), 10);
        EXPECT_FALSE(s.client->connection().endReason());
    }
}
