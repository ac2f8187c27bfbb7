// Our Noise IK against python3-dissononce, an implementation nobody here wrote: with
// the same keys both sides must write the same bytes, in both roles, and open each
// other's transport messages in both directions.
#include "Base/Json.h"
#include "Remote/Noise.h"
#include "Support/TestProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>

namespace vantrel {
namespace {

// Takes one draw per byte and keeps its low eight bits. All callers share one generator, so adding
// or removing a call changes every value drawn after it.
Bytes randomBytes(std::mt19937& rng, std::size_t n) {
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

struct NoiseCase {
    Bytes si, ei, sr, er, prologue, p1, p2;
    std::vector<std::pair<bool, Bytes>> transport; // true: initiator to responder
};

TEST(NoiseIntegration, SameBytesAsDissononceInBothRoles) {
    // The fixed seed gives the same cases in each run, so the case index in a failure message is
    // enough to find it again.
    std::mt19937 rng(2024);
    std::vector<NoiseCase> cases;
    nlohmann::json input = nlohmann::json::array();
    for (int i = 0; i < 40; ++i) {
        // Braces evaluate their parts from left to right, which keeps the order of the draws
        // fixed. Cases 0 to 3 each set one length to an edge: prologue 0, prologue 352, p1 256 and
        // p2 256. The other lengths are random.
        NoiseCase c{randomBytes(rng, 32),
                    randomBytes(rng, 32),
                    randomBytes(rng, 32),
                    randomBytes(rng, 32),
                    randomBytes(rng, i == 0   ? 0
                                     : i == 1 ? 352
                                              : rng() % 120),
                    randomBytes(rng, i == 2 ? 256 : rng() % 60),
                    randomBytes(rng, i == 3 ? 256 : rng() % 40),
                    {}};
        nlohmann::json transport = nlohmann::json::array();
        for (int m = 0; m < 6; ++m) {
            bool up = rng() % 2 == 0;
            // The first message is empty and the second has 65520 bytes; the other four stay below
            // 3000.
            std::size_t size = m == 0 ? 0 : m == 1 ? 65520 : rng() % 3000;
            c.transport.emplace_back(up, randomBytes(rng, size));
            transport.push_back({{"dir", up ? "i2r" : "r2i"}, {"plain", toHex(c.transport.back().second)}});
        }
        input.push_back({{"si", toHex(c.si)},
                         {"ei", toHex(c.ei)},
                         {"sr", toHex(c.sr)},
                         {"er", toHex(c.er)},
                         {"prologue", toHex(c.prologue)},
                         {"p1", toHex(c.p1)},
                         {"p2", toHex(c.p2)},
                         {"transport", transport}});
        // Moved only now, because the JSON row above is built from it.
        cases.push_back(std::move(c));
    }
    // One program run covers all 40 cases, so Python starts once.
    auto run =
        test::runProgram({"/usr/bin/python3", VANTREL_TEST_DATA "/noise_vectors.py"}, {}, input.dump());
    ASSERT_EQ(run.status, 0) << run.err;
    auto output = nlohmann::json::parse(run.out);
    ASSERT_EQ(output.size(), cases.size());

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const NoiseCase& c = cases[i];
        const auto& theirs = output[i];
        Bytes m1 = fromHex(theirs["m1"].get<std::string>()).value();
        Bytes m2 = fromHex(theirs["m2"].get<std::string>()).value();

        // Our initiator writes their message 1 and reads their message 2.
        Noise::Handshake ini(true, c.prologue, c.si, Noise::publicKey(c.sr));
        // Stops on a mismatch, since read2 builds on the state that write1 leaves behind.
        ASSERT_EQ(ini.write1(c.ei, c.p1), m1);
        auto ours = ini.read2(m2);
        ASSERT_TRUE(ours);
        EXPECT_EQ(ours->first, c.p2);
        EXPECT_EQ(toHex(ours->second->hash), theirs["h"].get<std::string>());

        // Our responder reads their message 1 and writes their message 2.
        Noise::Handshake res(false, c.prologue, c.sr);
        EXPECT_EQ(res.read1(m1), c.p1);
        EXPECT_EQ(res.remoteStatic(), Noise::publicKey(c.si));
        auto answer = res.write2(c.er, c.p2);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->first, m2);

        // Each cipher counts its messages in the nonce, so they must be handled in the order the
        // other program sealed them. With up, up, down, the second message uses nonce 1 and the
        // third uses nonce 0 of the other direction.
        for (std::size_t m = 0; m < c.transport.size(); ++m) {
            const auto& [up, plain] = c.transport[m];
            Bytes sealed = fromHex(theirs["transport"][m].get<std::string>()).value();
            const auto& sender = up ? ours->second->tx : answer->second->tx;
            const auto& receiver = up ? answer->second->rx : ours->second->rx;
            // Both halves are checked on their own: our sender must write the other program's
            // bytes, and our receiver must open those bytes, not the ones we sealed.
            EXPECT_EQ(sender->seal(plain), sealed) << m;
            EXPECT_EQ(receiver->open(sealed), plain) << m;
        }
    }
}

} // namespace
} // namespace vantrel
