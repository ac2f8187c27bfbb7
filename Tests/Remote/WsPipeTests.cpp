// The event queue between a WebSocket pipe and its reader.
#include "Remote/WsEventQueue.h"

#include <gtest/gtest.h>
#include <thread>

namespace vantrel {
namespace {

TEST(WsEventQueue, MessagesThenOneFinalClose) {
    WsEventQueue q;
    EXPECT_FALSE(q.take(0));
    q.put(WsEvent::message({1}));
    q.put(WsEvent::message({2}));
    q.put(WsEvent::closed(4404));
    q.put(WsEvent::message({3})); // after the close: dropped
    q.put(WsEvent::closed(std::nullopt, std::make_exception_ptr(TransportError("late")))); // dropped too
    EXPECT_TRUE(q.isClosed());
    EXPECT_EQ(q.take(0)->bytes, Bytes{1});
    EXPECT_EQ(q.take(0)->bytes, Bytes{2});
    for (int i = 0; i < 3; ++i) {
        auto e = q.take(0);
        ASSERT_TRUE(e && e->isClosed());
        EXPECT_EQ(e->code, 4404);
        EXPECT_EQ(e->errorText(), "");
    }
}

TEST(WsEventQueue, TakeWakesWhenAnEventArrives) {
    WsEventQueue q;
    std::thread putter([&] { q.put(WsEvent::message({7})); });
    auto e = q.take(60'000); // returns as soon as the message is there
    putter.join();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->bytes, Bytes{7});
    EXPECT_FALSE(q.take(-5)); // a negative time-out waits no time
}

TEST(WsEventQueue, RefusedErrorText) {
    WsRefusedError e(429);
    EXPECT_STREQ(e.what(), "the door answered HTTP 429");
    EXPECT_EQ(e.status(), 429);
}

} // namespace
} // namespace vantrel
