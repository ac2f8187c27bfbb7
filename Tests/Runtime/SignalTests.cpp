/*
 * Checks how a Signal behaves when its listeners change while it is emitting, and how a Connection
 * ties one listener to its signal. The table test builds fresh listeners for each row, emits 1,
 * compares the log, then emits 2, so a change made halfway shows both in the running emit and in
 * the next one. The later tests count calls or watch a captured object to see when a listener is
 * detached and when it is freed.
 */
#include "Runtime/Signal.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

// Three listeners a, b, c log "<name><value>"; on the first emit (value 1) b does what the
// case says, then the signal is emitted again with 2.
struct Listeners {
    // Held by pointer so that a listener can destroy the signal in the middle of its own emit.
    std::unique_ptr<Signal<int>> signal = std::make_unique<Signal<int>>();
    // Holding a Connection keeps its listener attached; erasing or overwriting the entry takes it
    // off.
    std::map<std::string, Connection> connections;
    std::vector<std::string> log;

    // For a name already in the map, connect runs before the old Connection is overwritten, so the
    // new listener joins at the end before the old one leaves.
    void listen(const std::string& name, const std::function<void(Listeners&)>& act = {}) {
        connections[name] = signal->connect([this, name, act](const int& value) {
            // Logged before act runs, so the call is recorded even when act throws or destroys the
            // signal.
            log.push_back(name + std::to_string(value));
            // Limiting act to value 1 keeps an inner emit(9) from recursing: b logs b9 and stops
            // there.
            if (value == 1 && act)
                act(*this);
        });
    }
};

struct EmitCase {
    const char* what;
    std::function<void(Listeners&)> b; // b's act in the first emit
    std::vector<std::string> first, second;
    bool throws = false;
};

} // namespace

TEST(Signal, ListenersChangedDuringAnEmit) {
    using L = Listeners;
    // A listener added during an emit first hears the next one: d logs nothing for 1, then d2. A
    // replaced b moves to the back, giving a2, c2, b2.
    const std::vector<EmitCase> cases = {
        {"nothing", {}, {"a1", "b1", "c1"}, {"a2", "b2", "c2"}},
        {"b disconnects itself",
         [](L& l) { l.connections["b"].disconnect(); },
         {"a1", "b1", "c1"},
         {"a2", "c2"}},
        {"b destroys its own connection",
         [](L& l) { l.connections.erase("b"); },
         {"a1", "b1", "c1"},
         {"a2", "c2"}},
        {"b disconnects c before its turn",
         [](L& l) { l.connections.erase("c"); },
         {"a1", "b1"},
         {"a2", "b2"}},
        {"b disconnects a after its turn",
         [](L& l) { l.connections.erase("a"); },
         {"a1", "b1", "c1"},
         {"b2", "c2"}},
        {"b disconnects everyone", [](L& l) { l.connections.clear(); }, {"a1", "b1"}, {}},
        {"b connects d", [](L& l) { l.listen("d"); }, {"a1", "b1", "c1"}, {"a2", "b2", "c2", "d2"}},
        {"b replaces its own listener",
         [](L& l) { l.listen("b", {}); },
         {"a1", "b1", "c1"},
         {"a2", "c2", "b2"}},
        {"b emits again",
         [](L& l) { l.signal->emit(9); },
         {"a1", "b1", "a9", "b9", "c9", "c1"},
         {"a2", "b2", "c2"}},
        {"b takes c off inside an inner emit",
         [](L& l) {
             // The inner emit completes with a9, b9, c9 while c is still attached; the erase after
             // it then makes the outer emit skip c1.
             l.signal->emit(9);
             l.connections.erase("c");
         },
         {"a1", "b1", "a9", "b9", "c9"},
         {"a2", "b2"}},
        {"b throws", [](L&) { throw std::runtime_error("b"); }, {"a1", "b1"}, {"a2", "b2", "c2"}, true},
        {"b destroys the signal", [](L& l) { l.signal.reset(); }, {"a1", "b1"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Listeners l;
        l.listen("a");
        l.listen("b", c.b);
        l.listen("c");
        if (c.throws)
            EXPECT_THROW(l.signal->emit(1), std::runtime_error);
        else
            l.signal->emit(1);
        EXPECT_EQ(l.log, c.first);
        l.log.clear();
        if (l.signal) {
            // The second log holds one entry per attached listener, so its size is also the
            // expected count.
            EXPECT_EQ(l.signal->listenerCount(), c.second.size());
            l.signal->emit(2);
            EXPECT_EQ(l.log, c.second);
        } else {
            // The connections are still held here, yet each must report that its signal is gone.
            for (auto& [name, connection] : l.connections)
                EXPECT_FALSE(connection.connected()) << name;
        }
        l.connections.clear(); // after the signal, when it went: harmless
    }
}

TEST(Signal, ConnectionLifetime) {
    Signal<> signal;
    int calls = 0;
    Connection empty;
    EXPECT_FALSE(empty.connected());
    empty.disconnect();

    Connection first = signal.connect([&] { ++calls; });
    EXPECT_TRUE(first.connected());
    Connection moved = std::move(first);
    EXPECT_FALSE(first.connected()); // NOLINT(bugprone-use-after-move): a moved-from connection is empty
    first.disconnect();              // and takes nothing off
    EXPECT_TRUE(moved.connected());
    signal.emit();
    EXPECT_EQ(calls, 1);

    // Adding 10 instead of 1 shows which listener ran: the next emit gives 1 + 10 = 11, while a
    // surviving first listener would make it 12.
    Connection other = signal.connect([&] { calls += 10; });
    moved = std::move(other); // the first listener goes, the second stays
    EXPECT_EQ(signal.listenerCount(), 1u);
    signal.emit();
    EXPECT_EQ(calls, 11);

    moved.disconnect();
    moved.disconnect();
    EXPECT_EQ(signal.listenerCount(), 0u);
    signal.emit();
    EXPECT_EQ(calls, 11);

    // Declared outside the inner block so that the connection outlives the signal it came from.
    std::vector<Connection> bag;
    {
        Signal<std::string, int> shortLived;
        bag.push_back(shortLived.connect(
            [&](const std::string& text, const int& n) { calls += int(text.size()) * n; }));
        // Three characters times 100 adds 300 to the 11 so far, hence 311 below.
        shortLived.emit("abc", 100);
    }
    EXPECT_EQ(calls, 311);
    EXPECT_FALSE(bag.front().connected());
    bag.clear(); // outlives its signal
}

TEST(Signal, ListenersDroppedDuringAnEmitAreFreedAfterIt) {
    Signal<> signal;
    std::vector<Connection> connections;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    // The listener drops its own connection while it is running, so its captures must stay alive
    // until it returns.
    connections.push_back(signal.connect([&connections, token] { connections.clear(); }));
    // Leaves the listener's copy as the last owner, so watch expires exactly when the listener is
    // destroyed.
    token.reset();
    signal.emit();
    EXPECT_TRUE(watch.expired()); // the listener and what it held are gone once the emit ended
    EXPECT_EQ(signal.listenerCount(), 0u);
}
