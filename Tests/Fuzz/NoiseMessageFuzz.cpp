// Noise messages from the relay on arbitrary bytes: message 1 at a responder,
// message 2 at an initiator that has sent message 1, and transport messages at a
// receive cipher. None may crash; a message that was not made with the keys fails.
#include "Remote/Noise.h"

#include <cstdint>
#include <cstdlib>

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes s(32, 1), rs(32, 2), e(32, 3);
    const Bytes prologue = toBytes("KEL-VANTREL-REMOTE/1|abcdefghijklmnop");
    ByteView input(data, size);

    Noise::Handshake responder(false, prologue, rs);
    if (auto payload = responder.read1(input); payload && payload->size() + 96 != size)
        std::abort();

    Noise::Handshake initiator(true, prologue, s, Noise::publicKey(rs));
    if (!initiator.write1(e, {}))
        std::abort();
    if (auto answer = initiator.read2(input)) {
        if (answer->first.size() + 48 != size)
            std::abort();
    }

    vt_cs_t cs{};
    cs.has_key = 1;
    Noise::Cipher rx(cs);
    if (auto plain = rx.open(input); plain && (plain->size() + 16 != size || rx.nonce() != 1))
        std::abort();
    return 0;
}
