/*
 * Checks how an Observable tells its listeners about changes. A set that changes the value
 * notifies and answers true; connect hears later changes only, while observe also hears the
 * current value at once. A set made by a listener does not nest but leads to a further round after
 * the current one. A round also has to cope with a listener that destroys the owner or throws.
 */
#include "Runtime/Observable.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vantrel;

TEST(Observable, SignalsOnlyChanges) {
    Observable<std::optional<std::string>> value;
    std::vector<std::optional<std::string>> told;
    const Connection connection =
        value.connect([&](const std::optional<std::string>& v) { told.push_back(v); });
    // The value starts out as nullopt, so this changes nothing and told stays empty.
    EXPECT_FALSE(value.set(std::nullopt));
    EXPECT_TRUE(value.set("a"));
    EXPECT_FALSE(value.set("a"));
    EXPECT_TRUE(value.set(std::nullopt));
    EXPECT_EQ(told, (std::vector<std::optional<std::string>>{"a", std::nullopt}));
    EXPECT_EQ(value.get(), std::nullopt);

    std::vector<std::optional<std::string>> observed;
    const Connection watching =
        value.observe([&](const std::optional<std::string>& v) { observed.push_back(v); });
    value.set("b");
    // The leading nullopt is the value held when observe was called.
    EXPECT_EQ(observed, (std::vector<std::optional<std::string>>{std::nullopt, "b"}));
    EXPECT_EQ(value.listenerCount(), 2u);
}

// A listener that sets the value again: every listener hears each value in order and ends
// on the value held, and nobody is called back inside its own call.
TEST(Observable, SetFromAListenerGoesRoundAgain) {
    Observable<int> value(0);
    std::vector<std::string> log;
    int depth = 0;
    const Connection a = value.connect([&](const int& v) {
        // depth would reach 2 if the set below called this listener again from within itself.
        EXPECT_EQ(++depth, 1);
        log.push_back("a" + std::to_string(v));
        if (v < 3)
            value.set(v + 1);
        --depth;
    });
    const Connection b = value.connect([&](const int& v) { log.push_back("b" + std::to_string(v)); });
    value.set(1);
    // a sets 2 while the round for 1 is still going, yet b hears 1 before anyone hears 2. At 3 a
    // stops setting, which ends the rounds.
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "b1", "a2", "b2", "a3", "b3"}));
    EXPECT_EQ(value.get(), 3);

    // Back to the value the round told: no second round.
    log.clear();
    const Connection c = value.connect([&](const int& v) {
        if (v == 7) {
            // No listener hears the 8: what counts is the value held when the round is over, not
            // each set on the way.
            value.set(8);
            value.set(7);
        }
    });
    value.set(7);
    EXPECT_EQ(log, (std::vector<std::string>{"a7", "b7"}));
}

TEST(Observable, OwnerDestroyedOrListenerThrowingDuringANotification) {
    auto owned = std::make_unique<Observable<int>>(0);
    std::vector<int> told;
    Connection first = owned->connect([&](const int& v) {
        told.push_back(v);
        owned->set(v + 1); // would go round again
        // Destroys the observable while its own set is still on the stack. The rest of the round
        // is dropped, so second does not hear 1, and nobody hears the 2 set just before.
        owned.reset();     // but the owner goes
    });
    Connection second = owned->connect([&](const int& v) { told.push_back(-v); });
    owned->set(1);
    EXPECT_EQ(owned, nullptr);
    EXPECT_EQ(told, std::vector<int>{1});
    EXPECT_FALSE(first.connected());

    Observable<int> value(0);
    bool fail = true;
    const Connection thrower = value.connect([&](const int&) {
        if (fail)
            throw std::runtime_error("listener");
    });
    // The value is stored before the listeners are called, so the error passes through set and the
    // 1 stays.
    EXPECT_THROW(value.set(1), std::runtime_error);
    EXPECT_EQ(value.get(), 1);
    fail = false;
    std::vector<int> after;
    const Connection watching = value.connect([&](const int& v) { after.push_back(v); });
    EXPECT_TRUE(value.set(2)); // not stuck in a round that never ended
    EXPECT_EQ(after, std::vector<int>{2});
}
