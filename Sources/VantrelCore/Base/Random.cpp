/*
 * Draws bytes from getrandom and shapes them into arrays, bounded numbers and UUIDs. All of them
 * go through `fill`, so its exception can come out of any function here.
 */
#include "Base/Random.h"

#include "Base/Ascii.h"
#include "Base/Error.h"

#include <cerrno>
#include <sys/random.h>

namespace vantrel {

void Random::fill(std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // The kernel may hand over fewer bytes than asked for, so each round goes on behind those
        // already written.
        const ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw TransportError("the system's secure random source failed");
        }
        done += static_cast<std::size_t>(n);
    }
}

Bytes Random::bytes(std::size_t size) {
    Bytes out(size);
    fill(out.data(), out.size());
    return out;
}

std::uint32_t Random::below(std::uint32_t bound) {
    // Draws below the largest multiple of `bound` are uniform once reduced.
    const std::uint32_t rejectFrom = static_cast<std::uint32_t>(-bound % bound);
    std::uint32_t value = 0;
    // With a bound of 10, `rejectFrom` is 2^32 mod 10 = 6: draws 0 to 5 are repeated, and the
    // 4294967290 values left hold each remainder equally often.
    do {
        fill(reinterpret_cast<std::uint8_t*>(&value), sizeof value);
    } while (value < rejectFrom);
    return value % bound;
}

std::array<std::uint8_t, 16> Random::uuidBytes() {
    std::array<std::uint8_t, 16> b{};
    fill(b.data(), b.size());
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40); // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80); // variant 1
    return b;
}

std::string Random::uuid() {
    const std::string h = asciiUpper(toHex(uuidBytes()));
    return h.substr(0, 8) + '-' + h.substr(8, 4) + '-' + h.substr(12, 4) + '-' + h.substr(16, 4) + '-' +
           h.substr(20);
}

} // namespace vantrel
