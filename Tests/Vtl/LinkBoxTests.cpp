/*
 * Cancels a holder of a printer link before, during and after the link is stored, against an
 * emulated printer on loopback. The tests open real links, hand them over with set and then look
 * at both ends: the client's errors and the printer's dropped sessions. Session numbers follow the
 * order of connecting, so 0 is the first link opened.
 */
#include "Runtime/Blocking.h"
#include "Runtime/ClockOverride.h"
#include "Runtime/Task.h"
#include "Vtl/LinkBox.h"
#include "Vtl/TcpVtlLink.h"
#include "Vtl/VtlErrors.h"
#include "Vtl/VtlTestSession.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::test;

TEST(LinkBox, ALinkOpenedAfterTheCancelIsClosedAndRefused) {
    TcpPrinter p;
    LinkBox box;
    box.cancel();
    auto link = TcpVtlLink::connect("127.0.0.1", p.port);
    // A cancelled box keeps nothing: set closes the link it is handed and throws, so the caller's
    // own pointer is left with a closed client.
    EXPECT_THROW(box.set(link), CancellationError);
    EXPECT_FALSE(box.link());
    EXPECT_TRUE(box.canceled());
    EXPECT_TRUE(p.dropped(0));
    EXPECT_THROW(link->client().status(), VtlClosedError);
}

TEST(LinkBox, ACancelClosesTheStoredLinkAndWakesItsSession) {
    TcpPrinter p;
    p.printer.on(EmuType::HELLO, [](EmuSession&, const EmuFrame&) { return true; }); // never answers
    auto clock = std::make_shared<ManualClock>(1000);
    ClockOverride use(clock);
    LinkBox box;
    auto task = Task::spawn([&] {
        return blocking([&] { box.cancel(); },
                        [&] {
                            auto link = TcpVtlLink::connect("127.0.0.1", p.port);
                            box.set(link);
                            return link->client().hello("VANTREL-macOS");
                        });
    });
    // HELLO is sent only after box.set, so the cancel meets a stored link whose session is already
    // waiting.
    ASSERT_TRUE(p.printer.waitForType(EmuType::HELLO));
    task.cancel();
    // The body's own failure passes through the bridge: the session was lost.
    // The clock stands still, so only the cancel's close can end the wait.
    auto text = finishes(
        [&] {
            try {
                task.value();
            } catch (const VtlClosedError& e) {
                return e.description();
            }
            return std::string("answered");
        },
        [&] { clock->advance(24LL * 3600 * 1000); });
    ASSERT_TRUE(text) << "the cancel did not wake the session";
    EXPECT_TRUE(isLostByClose(*text)) << *text;
    EXPECT_TRUE(p.dropped(0));
    // A cancel closes the stored link but leaves it in the box.
    ASSERT_TRUE(box.link());
    box.cancel(); // again: harmless
}

TEST(LinkBox, ALaterSetLetsTheEarlierLinkGo) {
    TcpPrinter p;
    LinkBox box;
    auto first = TcpVtlLink::connect("127.0.0.1", p.port);
    auto second = TcpVtlLink::connect("127.0.0.1", p.port);
    box.set(first);
    box.set(second);
    EXPECT_EQ(box.link(), second);
    first->client().hello("VANTREL-macOS"); // still open
    // Only the link stored last is closed; session 0 was merely released by the box.
    box.cancel();
    EXPECT_TRUE(p.dropped(1));
    EXPECT_FALSE(p.printer.session(0)->dropped());
}
