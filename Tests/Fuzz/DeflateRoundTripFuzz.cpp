// Feeds random input to the DEFLATE encoder in random write patterns (with sync
// flushes) and checks that zlib inflates the stream back to exactly the input.
//
// Input: byte 0 chooses how often the payload repeats (to cross the 64 KiB block
// cut and the 32 KiB window), bytes 1-4 seed the write pattern, the rest is the payload.
#include "Codec/ByteBuffer.h"
#include "Codec/DeflateEncoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <zlib.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5)
        return 0;
    const int repeats = 1 + (data[0] & 0x80 ? (data[0] & 0x7F) * 2 : data[0] & 0x03);
    std::uint32_t seed;
    std::memcpy(&seed, data + 1, sizeof seed);
    vantrel::Bytes input;
    for (int i = 0; i < repeats; ++i)
        input.insert(input.end(), data + 5, data + size);

    vantrel::ByteBuffer sink;
    vantrel::DeflateEncoder encoder(sink);
    std::minstd_rand rng(seed);
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t most = input.size() - at;
        std::size_t n = rng() % 4 == 0 ? rng() % 80000 : rng() % 300;
        if (n > most)
            n = most;
        encoder.write(vantrel::ByteView(input).subspan(at, n));
        at += n;
        if (rng() % 8 == 0)
            encoder.syncFlush();
    }
    encoder.finish();

    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        std::abort();
    vantrel::Bytes out(input.size() + 1);
    z.next_in = sink.bytes.data();
    z.avail_in = uInt(sink.bytes.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const bool good = rc == Z_STREAM_END && z.avail_in == 0 && z.total_out == input.size() &&
                      (input.empty() || std::memcmp(out.data(), input.data(), input.size()) == 0);
    inflateEnd(&z);
    if (!good)
        std::abort();
    return 0;
}
