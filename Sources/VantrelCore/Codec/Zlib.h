// The zlib container (RFC 1950) of a coded page around our DEFLATE encoder:
// 0x78 0x01, the DEFLATE data, the Adler-32 of the data, most significant first.
#pragma once

#include "Base/Bytes.h"
#include "Codec/DeflateEncoder.h"

#include <cstdint>

namespace vantrel::Zlib {

// The zlib stream of `data`; fails only when the DEFLATE encoder fails.
Bytes compress(ByteView data);

// The same stream, written once straight into `out` in place of what it held; memory
// `out` already has is used again. `data` must not lie inside `out`.
void compress(ByteView data, Bytes& out);

// The Adler-32 checksum of RFC 1950; 1 for no bytes.
std::uint32_t adler32(ByteView data);
// The checksum `adler` of some bytes carried on over `data` that follow them.
std::uint32_t adler32(std::uint32_t adler, ByteView data);

// The same stream as `compress`, written as the data comes: the data may be cut into
// writes anywhere, the stream comes out the same. The stream goes straight into `out`
// (which must outlive it) in place of what it held; memory `out` has is used again.
class Stream {
public:
    explicit Stream(Bytes& out);
    // Starts a new stream into `out`, keeping the encoder's memory; any time.
    void restart(Bytes& out);

    // Adds data; encodes what it can. Not after `finish`.
    void write(ByteView data);
    // Ends the stream with the checksum; once.
    void finish();

private:
    Bytes* out_;
    DeflateEncoder encoder_;
    std::uint32_t check_ = 1;
};

} // namespace vantrel::Zlib
