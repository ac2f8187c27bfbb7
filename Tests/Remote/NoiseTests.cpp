// The Noise facade: message sizes, failures, the transport ciphers and wiping.
#include "Remote/Noise.h"
#include "Vtl/VtlErrors.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <new>

namespace vantrel {
namespace {

Bytes filled(std::uint8_t b, std::size_t n = 32) {
    return Bytes(n, b);
}

struct Pair {
    Bytes iStatic = filled(1), rStatic = filled(2), iEph = filled(3), rEph = filled(4);
    Bytes prologue = toBytes("KEL-VANTREL-REMOTE/1|abcdefghijklmnop");
};

struct Done {
    std::shared_ptr<Noise::Transport> initiator, responder;
};

// Runs a whole handshake and fails the test on any step that does not work.
Done handshake(const Pair& p, ByteView p1 = {}, ByteView p2 = {}) {
    Noise::Handshake ini(true, p.prologue, p.iStatic, Noise::publicKey(p.rStatic));
    Noise::Handshake res(false, p.prologue, p.rStatic);
    auto m1 = ini.write1(p.iEph, p1);
    EXPECT_TRUE(m1);
    auto got1 = res.read1(*m1);
    EXPECT_TRUE(got1);
    EXPECT_EQ(*got1, Bytes(p1.begin(), p1.end()));
    EXPECT_EQ(res.remoteStatic(), Noise::publicKey(p.iStatic));
    auto m2 = res.write2(p.rEph, p2);
    EXPECT_TRUE(m2);
    auto got2 = ini.read2(m2->first);
    EXPECT_TRUE(got2);
    EXPECT_EQ(got2->first, Bytes(p2.begin(), p2.end()));
    return {got2->second, m2->second};
}

TEST(Noise, HandshakeMessageSizes) {
    Pair p;
    for (std::size_t n : {0u, 1u, 256u}) {
        Noise::Handshake ini(true, p.prologue, p.iStatic, Noise::publicKey(p.rStatic));
        auto m1 = ini.write1(p.iEph, filled(9, n));
        ASSERT_TRUE(m1);
        EXPECT_EQ(m1->size(), 96 + n);
    }
    Noise::Handshake ini(true, p.prologue, p.iStatic, Noise::publicKey(p.rStatic));
    EXPECT_FALSE(ini.write1(p.iEph, filled(9, 257)));

    Noise::Handshake res(false, p.prologue, p.rStatic);
    Noise::Handshake ini2(true, p.prologue, p.iStatic, Noise::publicKey(p.rStatic));
    ASSERT_TRUE(res.read1(*ini2.write1(p.iEph, {})));
    EXPECT_FALSE(res.write2(p.rEph, filled(9, 257)));
    auto m2 = res.write2(p.rEph, {});
    ASSERT_TRUE(m2);
    EXPECT_EQ(m2->first.size(), 48u);
    auto got = ini2.read2(m2->first);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->first.empty());
}

TEST(Noise, MessagesOutOfBoundsOrForTheOtherRoleFail) {
    Pair p;
    Noise::Handshake ini(true, p.prologue, p.iStatic, Noise::publicKey(p.rStatic));
    Noise::Handshake res(false, p.prologue, p.rStatic);
    EXPECT_FALSE(res.write1(p.iEph, {}));
    EXPECT_FALSE(ini.read1(filled(0, 96)));
    EXPECT_FALSE(res.read1(filled(7, 95)));
    EXPECT_FALSE(res.read1(filled(7, 353)));
    ASSERT_TRUE(ini.write1(p.iEph, {}));
    EXPECT_FALSE(ini.read2(filled(7, 47)));
    EXPECT_FALSE(ini.read2(filled(7, 305)));
    EXPECT_FALSE(ini.write2(p.rEph, {}));
}

TEST(Noise, AnAnswerFromAnotherKeyFails) {
    Pair p;
    // The initiator expects a printer key the responder does not hold.
    Noise::Handshake ini(true, p.prologue, p.iStatic, Noise::publicKey(filled(5)));
    Noise::Handshake res(false, p.prologue, p.rStatic);
    EXPECT_FALSE(res.read1(*ini.write1(p.iEph, {})));

    // Another prologue fails as well.
    Noise::Handshake ini2(true, toBytes("other"), p.iStatic, Noise::publicKey(p.rStatic));
    Noise::Handshake res2(false, p.prologue, p.rStatic);
    EXPECT_FALSE(res2.read1(*ini2.write1(p.iEph, {})));
}

TEST(Noise, AllZeroSharedSecretFailsTheHandshake) {
    Pair p;
    // A small-order point (here the identity, u = 0) makes every agreement all zeros.
    Noise::Handshake ini(true, p.prologue, p.iStatic, filled(0));
    EXPECT_FALSE(ini.write1(p.iEph, {}));

    // A responder whose answer carries such a point is refused as well.
    Noise::Handshake ini2(true, p.prologue, p.iStatic, Noise::publicKey(p.rStatic));
    ASSERT_TRUE(ini2.write1(p.iEph, {}));
    Bytes bogus(48, 0);
    EXPECT_FALSE(ini2.read2(bogus));
}

TEST(Noise, BothSidesEndWithTheSameHashAndCrossedKeys) {
    Pair p;
    Done d = handshake(p, toBytes("hello"), toBytes("welcome"));
    EXPECT_EQ(d.initiator->hash, d.responder->hash);
    EXPECT_EQ(d.initiator->hash.size(), 32u);
    for (int i = 0; i < 3; ++i) {
        Bytes up = filled(std::uint8_t(i), std::size_t{100} * i);
        EXPECT_EQ(d.responder->rx->open(d.initiator->tx->seal(up)), up);
        EXPECT_EQ(d.initiator->rx->open(d.responder->tx->seal(up)), up);
    }
    // Directions never share a key: a message opens only in the direction it was sealed for.
    EXPECT_FALSE(d.initiator->rx->open(d.initiator->tx->seal(toBytes("x"))));
}

TEST(Noise, TransportEdgeCases) {
    Pair p;
    Done d = handshake(p);
    Bytes empty = d.initiator->tx->seal(Bytes{});
    EXPECT_EQ(empty.size(), 16u);
    EXPECT_EQ(d.responder->rx->open(empty), Bytes{});
    EXPECT_FALSE(d.responder->rx->open(filled(1, 15)));

    // A forged message fails and leaves the nonce, so the authentic one still opens.
    Bytes real = d.initiator->tx->seal(toBytes("page data"));
    Bytes forged = real;
    forged[2] ^= 0x80;
    EXPECT_FALSE(d.responder->rx->open(forged));
    EXPECT_EQ(d.responder->rx->nonce(), 1u);
    EXPECT_EQ(d.responder->rx->open(real), toBytes("page data"));
    // Replayed: refused.
    EXPECT_FALSE(d.responder->rx->open(real));

    // A range of a larger array.
    Bytes big = toBytes("0123456789");
    EXPECT_EQ(d.responder->rx->open(d.initiator->tx->seal(big, 3, 4)), toBytes("3456"));
    EXPECT_THROW(d.initiator->tx->seal(big, 8, 3), std::out_of_range);
}

TEST(Noise, NonceExhaustedThrowsAndStays) {
    vt_cs_t cs{};
    std::fill(std::begin(cs.k), std::end(cs.k), 0x42);
    cs.has_key = 1;
    cs.n = UINT64_MAX - 1;
    Noise::Cipher cipher(cs);
    EXPECT_EQ(cipher.seal(toBytes("last")).size(), 20u);
    EXPECT_EQ(cipher.nonce(), UINT64_MAX);
    try {
        cipher.seal(toBytes("one more"));
        FAIL() << "sealed past the last nonce";
    } catch (const VtlClosedError& e) {
        EXPECT_STREQ(e.what(), "Noise: nonce exhausted");
        EXPECT_EQ(e.code(), VtlErrCode::none);
    }
    EXPECT_EQ(cipher.nonce(), UINT64_MAX);
    // The lock was released: another call does not hang.
    EXPECT_THROW(cipher.seal(Bytes{}), VtlClosedError);
    // Opening at the last nonce fails too.
    EXPECT_FALSE(cipher.open(filled(0, 16)));
}

TEST(Noise, LongProloguesCountWithTheirFirst352Bytes) {
    Pair p;
    p.prologue = filled(0x33, 400);
    Noise::Handshake ini(true, p.prologue, p.iStatic, Noise::publicKey(p.rStatic));
    // Same first 352 bytes, different tail: still the same handshake.
    Bytes other = p.prologue;
    other[380] = 0;
    Noise::Handshake res(false, other, p.rStatic);
    EXPECT_TRUE(res.read1(*ini.write1(p.iEph, {})));
    // A difference inside the first 352 bytes breaks it.
    other[351] = 0;
    Noise::Handshake ini2(true, p.prologue, p.iStatic, Noise::publicKey(p.rStatic));
    Noise::Handshake res2(false, other, p.rStatic);
    EXPECT_FALSE(res2.read1(*ini2.write1(p.iEph, {})));
}

// Key material is gone from the object's memory once it is destroyed.
template <typename T, typename... Args> bool leavesTrace(ByteView secret, Args&&... args) {
    alignas(T) unsigned char storage[sizeof(T)];
    T* object = new (storage) T(std::forward<Args>(args)...);
    object->~T();
    return std::search(storage, storage + sizeof storage, secret.begin(), secret.end()) !=
           storage + sizeof storage;
}

TEST(Noise, KeyMaterialIsWipedOnDestruction) {
    vt_cs_t cs{};
    std::fill(std::begin(cs.k), std::end(cs.k), 0xa5);
    cs.has_key = 1;
    EXPECT_FALSE(leavesTrace<Noise::Cipher>(filled(0xa5), cs));

    Bytes secret = filled(0x5a);
    EXPECT_FALSE(leavesTrace<Noise::Handshake>(secret, true, toBytes("p"), secret, filled(9)));

    vt_noise_t record{};
    std::fill(std::begin(record.send.k), std::end(record.send.k), 0x77);
    Noise::Transport transport(record);
    EXPECT_EQ(std::count(reinterpret_cast<unsigned char*>(&record),
                         reinterpret_cast<unsigned char*>(&record) + sizeof record, 0),
              static_cast<long>(sizeof record));
}

TEST(Noise, HashHelpers) {
    EXPECT_EQ(toHex(Noise::sha256({view("a"), view("bc")})),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(toHex(Noise::hmac(view("Jefe"), {view("what do ya want "), view("for nothing?")})),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    Bytes a = Noise::randomKey(), b = Noise::randomKey();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
}

} // namespace
} // namespace vantrel
