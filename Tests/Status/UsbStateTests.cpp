/*
 * Pins how UsbState turns what is known about the cable into a text key, a printer name and the
 * ready and needsHand flags. The tests fill the plain fields by hand and read the derived values
 * back. The table of states matters most, because it fixes which field wins when several apply.
 * Equality is covered too, down to the optional board record.
 */
#include "Status/PrinterCondition.h"
#include "Status/UsbState.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {
using C = PrinterCondition;
} // namespace

TEST(UsbState, Nothing) {
    UsbState s = UsbState::none();
    EXPECT_EQ(s, UsbState{});
    EXPECT_EQ(s.key(), "usb.notconnected");
    EXPECT_EQ(s.name(), "");
    EXPECT_FALSE(s.ready());
    EXPECT_FALSE(s.needsHand());
    EXPECT_FALSE(s.otherPrinter());
    // Another printer counts only while connected is false. Its serial is turned into a name where
    // it has the form of one, and other text is returned as it stands.
    s.other = "0123456789AB";
    EXPECT_TRUE(s.otherPrinter());
    EXPECT_EQ(s.otherName(), "VANTREL-89AC");
    s.other = "someone else";
    EXPECT_EQ(s.otherName(), "someone else");
    s.connected = true;
    EXPECT_FALSE(s.otherPrinter());
}

TEST(UsbState, Names) {
    // The name ends in the last four hex digits plus one: 89AB gives 89AC, and FFFF wraps to 0000.
    // The serial must have 12 characters that read as a hex number. One leading plus sign passes,
    // so "+0123456789A" gives 789B, while a minus, a second plus, a space or another length gives
    // an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"0123456789AB", "VANTREL-89AC"},
        {"00000000FFFF", "VANTREL-0000"},
        {"a1b2c3d4e5f6", "VANTREL-E5F7"},
        {"FFFFFFFFFFFF", "VANTREL-0000"},
        {"+0123456789A", "VANTREL-789B"},
        {"0123456789A", ""},
        {"0123456789ABC", ""},
        {"0123456789AG", ""},
        {"-0123456789A", ""},
        {"++0123456789", ""},
        {"0123456789 A", ""},
        {"", ""},
    };
    for (const auto& [serial, name] : cases)
        EXPECT_EQ(UsbState::nameFor(serial), name) << serial;
    UsbState s;
    s.serial = "0123456789AB";
    EXPECT_EQ(s.name(), "VANTREL-89AC");
}

TEST(UsbState, KeysAndReadiness) {
    struct Case {
        bool connected, portBusy, printing;
        std::optional<C> condition;
        const char* key;
        bool ready, needsHand;
    };
    // Without a connection the condition is ignored. While printing, a jam still shows its own
    // key, but ready or no condition shows printing. A busy port hides even a jam behind
    // usb.inuse, yet needsHand stays true for it. With neither flag set, the condition picks the
    // key, and a missing one counts as ready.
    const Case cases[] = {
        {false, false, false, C::jam, "usb.notconnected", false, false},
        {true, false, true, C::jam, "state.jam", false, true},
        {true, false, true, C::ready, "state.printing", false, false},
        {true, false, true, std::nullopt, "state.printing", false, false},
        {true, true, false, C::jam, "usb.inuse", false, true},
        {true, true, false, C::ready, "usb.inuse", false, false},
        {true, false, false, std::nullopt, "state.ready", true, false},
        {true, false, false, C::ready, "state.ready", true, false},
        {true, false, false, C::printing, "state.printing", false, false},
        {true, false, false, C::warming, "state.warmup", false, false},
        {true, false, false, C::paperOut, "state.paper", false, true},
        {true, false, false, C::paperReloaded, "state.resuming", false, false},
        {true, false, false, C::coverOpen, "state.door", false, true},
        {true, false, false, C::noCartridge, "state.toner", false, true},
        {true, false, false, C::serviceError, "state.service", false, true},
        {true, false, false, C::updating, "state.ota.usb", false, false},
        {true, false, false, C::unsupported, "state.nomodel", false, false},
    };
    for (const Case& c : cases) {
        UsbState s;
        s.connected = c.connected;
        s.devices = 1;
        s.serial = "0123456789AB";
        s.condition = c.condition;
        s.portBusy = c.portBusy;
        s.printing = c.printing;
        EXPECT_EQ(s.key(), c.key) << c.key;
        EXPECT_EQ(s.ready(), c.ready) << c.key;
        EXPECT_EQ(s.needsHand(), c.needsHand) << c.key;
    }
    for (C c : {C::paperOut, C::jam, C::coverOpen, C::noCartridge, C::serviceError}) {
        EXPECT_TRUE(UsbState::needsPerson(c));
    }
    for (C c : {C::ready, C::printing, C::warming, C::paperReloaded, C::updating, C::unsupported}) {
        EXPECT_FALSE(UsbState::needsPerson(c));
    }
    EXPECT_FALSE(UsbState::needsPerson(std::nullopt));
    // Ready has no key of its own here: like a missing condition it yields the caller's fallback.
    EXPECT_EQ(UsbState::keyFor(std::nullopt, "x.fallback"), "x.fallback");
    EXPECT_EQ(UsbState::keyFor(C::ready, "x.fallback"), "x.fallback");
}

TEST(UsbState, EqualityFollowsTheBoard) {
    UsbState a;
    a.connected = true;
    a.board = BoardInfo{};
    UsbState b = a;
    EXPECT_EQ(a, b);
    // Both a differing value inside the board record and its absence on one side make two states
    // unequal.
    b.board->uptimeSeconds = 5;
    EXPECT_NE(a, b);
    b.board.reset();
    EXPECT_NE(a, b);
    a.board.reset();
    EXPECT_EQ(a, b);
}
