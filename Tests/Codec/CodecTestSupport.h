// Shared helpers of the codec tests: real inflaters and test data.
#pragma once

#include "Base/Bytes.h"
#include "Codec/ByteSink.h"

#include <cstdint>
#include <libdeflate.h>
#include <random>
#include <stdexcept>
#include <string>
#include <zlib.h>

namespace vantrel::test {

// Inflates with zlib; windowBits -15 for raw DEFLATE, 15 for zlib, 31 for gzip.
// Throws unless the stream ends properly and every byte of input is used.
inline Bytes zlibInflate(ByteView data, int windowBits) {
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK)
        throw std::runtime_error("inflateInit2");
    Bytes out;
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    int rc = Z_OK;
    std::uint8_t chunk[65536];
    do {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (rc == Z_OK && !(z.avail_in == 0 && z.avail_out != 0));
    const uInt left = z.avail_in;
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("zlib: stream did not end (" + std::to_string(rc) + ")");
    if (left != 0)
        throw std::runtime_error("zlib: bytes after the end of the stream");
    return out;
}

// Inflates raw DEFLATE with libdeflate, which must give exactly `size` bytes.
inline Bytes libdeflateInflate(ByteView data, std::size_t size) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    Bytes out(size);
    std::size_t inUsed = 0;
    std::size_t outLength = 0;
    libdeflate_result rc = libdeflate_deflate_decompress_ex(d, data.data(), data.size(), out.data(),
                                                            out.size(), &inUsed, &outLength);
    libdeflate_free_decompressor(d);
    if (rc != LIBDEFLATE_SUCCESS)
        throw std::runtime_error("libdeflate: " + std::to_string(int(rc)));
    if (inUsed != data.size())
        throw std::runtime_error("libdeflate: bytes after the end of the stream");
    out.resize(outLength);
    return out;
}

inline Bytes randomBytes(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    Bytes out(n);
    for (auto& b : out)
        b = std::uint8_t(rng());
    return out;
}

// A sink that records each write separately.
class RecordingSink final : public ByteSink {
public:
    using ByteSink::write;
    void write(ByteView bytes) override { writes.emplace_back(bytes.begin(), bytes.end()); }
    void flush() override { ++flushes; }
    Bytes all() const {
        Bytes out;
        for (const auto& w : writes)
            out.insert(out.end(), w.begin(), w.end());
        return out;
    }
    std::vector<Bytes> writes;
    int flushes = 0;
};

} // namespace vantrel::test
