// The remote-management messages and the RM_INFO record.
#include "Vtl/VtlErrors.h"
#include "Vtl/VtlTestSession.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::test;

namespace {

const RmFingerprint fpA{1, 1, 1, 1, 1, 1, 1, 1};
const RmFingerprint fpB{2, 2, 2, 2, 2, 2, 2, 2};

// RM_INFO up to and including the join list: two devices, no log, no joins.
EmuPayload rmInfoHead() {
    // Fields are appended in wire order, and the parser depends on that order. The size of this
    // payload is also the first valid cut in EveryCutIsTooShort.
    EmuPayload p;
    p.u8(1).u8(2).u32(1700000000).str("rm-42");
    p.u8(2);
    p.bytes(fpA).str("Anna's laptop").u8(1).u32(1700900000).u32(1690000000).u32(1699990000);
    p.bytes(fpB).str("Office").u8(2).u32(0).u32(1690000001).u32(0);
    p.u8(1);   // blocked
    p.u8(0);   // log
    p.u32(17); // joins
    // One listed join follows a total of 17: the total and the length of the list are separate
    // values.
    p.u8(1).u32(9).bytes(fpB).u32(1700000100).bytes(Bytes{'A', 'B', 'C', 'D'});
    return p;
}

// Appends the health block behind its flag of 1. The payload is taken by value, so the result can
// be extended with further blocks.
EmuPayload withHealth(EmuPayload p) {
    p.u8(1)
        .u16(0xFFFF)
        .u16(0xFFFE)
        .u16(80)
        .u32(1699000000)
        .u16(3)
        .u32(1699500000)
        .u8(2)
        .str("door-2")
        .str("AMS");
    return p;
}

} // namespace

// Builds the record up one optional block at a time, in the order health, seen, blocked devices,
// and checks that a block which is not there stays unset.
TEST(RmInfo, OptionalTailsAreAbsentOrRead) {
    RmInfo head = RmInfo::parse(rmInfoHead().data());
    EXPECT_TRUE(head.on);
    EXPECT_EQ(head.id, "rm-42");
    ASSERT_EQ(head.devices.size(), 2u);
    EXPECT_EQ(head.devices[0].name, "Anna's laptop");
    EXPECT_EQ(head.devices[1].added, 1690000001);
    EXPECT_EQ(head.joins, 17);
    ASSERT_EQ(head.lastJoins.size(), 1u);
    EXPECT_EQ(head.lastJoins[0].code4, (std::array<std::uint8_t, 4>{'A', 'B', 'C', 'D'}));
    EXPECT_FALSE(head.health);
    EXPECT_FALSE(head.seen);
    EXPECT_FALSE(head.blockedDevices);
    EXPECT_FALSE(head.connected(fpA));
    // With no blocked list in the record, no device counts as blocked and unblocking is not
    // offered; the full record below turns both round.
    EXPECT_FALSE(head.isBlocked(fpA));
    EXPECT_FALSE(head.canUnblock());

    // A flag other than 1 ends the record, whatever follows.
    EmuPayload noHealth = rmInfoHead();
    // The bytes after the 0 flag would form a well-formed seen block, so a parser that read on
    // would set `seen`.
    noHealth.u8(0).u8(1).bytes(fpA).u16(3);
    EXPECT_FALSE(RmInfo::parse(noHealth.data()).seen);

    RmInfo health = RmInfo::parse(withHealth(rmInfoHead()).data());
    ASSERT_TRUE(health.health);
    // 0xFFFF stands for no measurement and leaves rttMs unset, while 0xFFFE is still an ordinary
    // value, 65534.
    EXPECT_FALSE(health.health->rttMs);
    EXPECT_EQ(health.health->avgMs, 65534);
    EXPECT_EQ(health.health->maxMs, 80);
    EXPECT_EQ(health.health->colo, "AMS");
    EXPECT_FALSE(health.seen);

    EmuPayload full = withHealth(rmInfoHead());
    // 150 and 151 lie on either side of the limit: a device seen at 150 still counts as connected,
    // one at 151 does not.
    full.u8(2).bytes(fpA).u16(150).bytes(fpB).u16(151).u8(1).bytes(fpB);
    RmInfo all = RmInfo::parse(full.data());
    ASSERT_TRUE(all.seen);
    EXPECT_EQ(all.connected(fpA), true);
    EXPECT_EQ(all.connected(fpB), false);
    EXPECT_TRUE(all.isBlocked(fpB));
    EXPECT_TRUE(all.canUnblock());

    EmuPayload blockedButSeen = withHealth(rmInfoHead());
    // A seen value of 0 would count as connected, but being on the blocked list takes precedence.
    blockedButSeen.u8(1).bytes(fpA).u16(0).u8(1).bytes(fpA);
    EXPECT_EQ(RmInfo::parse(blockedButSeen.data()).connected(fpA), false);
}

TEST(RmInfo, EveryCutIsTooShort) {
    // Cutting the record anywhere inside a present block fails; cutting it at a
    // block's end is a shorter, valid record.
    Bytes full = [] {
        EmuPayload p = withHealth(rmInfoHead());
        p.u8(1).bytes(fpA).u16(5).u8(1).bytes(fpB);
        return p.data();
    }();
    // The valid lengths are the ends of the head, the health block, the seen block and the blocked
    // list. The seen block takes 11 bytes here: a count, an 8-byte fingerprint and a 2-byte value.
    const std::size_t ends[] = {rmInfoHead().data().size(), withHealth(rmInfoHead()).data().size(),
                                withHealth(rmInfoHead()).data().size() + 11, full.size()};
    // Starts at 0, so an empty record must fail as well, and includes the full size, which must
    // parse.
    for (std::size_t n = 0; n <= full.size(); ++n) {
        Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
        bool valid = std::find(std::begin(ends), std::end(ends), n) != std::end(ends);
        if (valid) {
            EXPECT_NO_THROW(RmInfo::parse(cut)) << n;
        } else {
            EXPECT_THROW(RmInfo::parse(cut), VtlFormatError) << n;
        }
    }
}

TEST(VtlRemote, RequestsAndAnswers) {
    VtlTestSession s(4);
    s.open();
    // Asked before setRmInfo, the emulator refuses with `off`; the answer then holds a refusal and
    // no info.
    auto off = s.client->rmGet(false);
    ASSERT_TRUE(off.refused);
    EXPECT_EQ(off.refused->code, RmCode::off);
    EXPECT_FALSE(off.info);

    s.printer.setRmInfo(withHealth(rmInfoHead()).data());
    auto on = s.client->rmGet(true);
    ASSERT_TRUE(on.info);
    EXPECT_EQ(on.info->devices.size(), 2u);

    auto invite = s.client->rmInvite(RmDuration::hour);
    ASSERT_TRUE(invite.invite);
    EXPECT_EQ(invite.invite->id, "inv-1");
    // The life of 900 s comes from the printer's answer and is not the hour that was requested.
    EXPECT_EQ(invite.invite->lifeS, 900);
    EXPECT_EQ(invite.invite->key[0], 0x11);
    EXPECT_TRUE(s.client->rmInviteCancel().ok());
    EXPECT_TRUE(s.client->rmSet(RmSetValue::wipe).ok());
    EXPECT_TRUE(s.client->rmDevice(RmDeviceAction::block, fpB, RmDuration::forever).ok());

    std::vector<Bytes> sent;
    // Keeps only the remote-management frames, leaving out those of the handshake. The range test
    // relies on RM_GET and RM_DEVICE being the lowest and highest of these types.
    for (const auto& f : s.printer.received())
        if (f.type >= EmuType::RM_GET && f.type <= EmuType::RM_DEVICE)
            sent.push_back(f.payload);
    ASSERT_EQ(sent.size(), 6u);
    // The flag of rmGet shows in the payload: false sends no bytes, true sends a single 1.
    EXPECT_EQ(sent[0], Bytes{});
    EXPECT_EQ(sent[1], Bytes{1});
    EXPECT_EQ(sent[2], Bytes{2}); // an hour
    // Cancelling an invite sends a single 0 byte.
    EXPECT_EQ(sent[3], Bytes{0});
    EXPECT_EQ(sent[4], Bytes{2});                                   // wipe
    EXPECT_EQ(sent[5], EmuPayload().u8(3).bytes(fpB).u8(4).data()); // block, for ever

    // Returning true marks the request as handled, so this refusal replaces the emulator's own
    // invite. RM_DONE names the request it answers, 0x32 for rmInvite, then the code and a text.
    s.printer.on(EmuType::RM_INVITE, [](EmuSession& p, const EmuFrame&) {
        p.send(EmuType::RM_DONE, EmuPayload().u8(0x32).u8(5).str("off"));
        return true;
    });
    auto refused = s.client->rmInvite(RmDuration::minutes15);
    EXPECT_FALSE(refused.invite);
    EXPECT_EQ(refused.refused, (RmDone{VtlType::rmInvite, RmCode::off, "off"}));
}

TEST(VtlRemote, NeedsLevelFour) {
    VtlTestSession s(3);
    s.open();
    // Counted after open(), so the handshake frames are included and an unchanged count at the end
    // means the request was stopped before anything was sent.
    std::size_t before = s.printer.received().size();
    try {
        s.client->rmGet(false);
        // Reached only when rmGet returns normally; a protocol-3 session must throw instead of
        // reporting a refusal.
        FAIL();
    } catch (const VtlFormatError& e) {
        EXPECT_EQ(e.description(), "remote printing needs a protocol-4 printer");
    }
    EXPECT_EQ(s.printer.received().size(), before);
}
