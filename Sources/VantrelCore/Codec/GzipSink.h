// A byte sink that writes one gzip member (RFC 1952) into another sink: the
// header at once, the data as DEFLATE, the CRC-32 and size trailer on `finish()`.
#pragma once

#include "Codec/ByteSink.h"
#include "Codec/DeflateEncoder.h"

#include <cstdint>

namespace vantrel {

class GzipSink final : public ByteSink {
public:
    // Writes the 10-byte header to `down` (which must outlive this sink).
    explicit GzipSink(ByteSink& down);

    using ByteSink::write;
    // Adds uncompressed data. Not to be called once finished or released.
    void write(ByteView bytes) override;
    // Sync-flushes the DEFLATE stream (unless finished), then flushes `down`.
    void flush() override;
    // Ends the member and writes the trailer; later calls do nothing. A failing
    // finish is not retried: the member counts as finished before the last block.
    void finish();
    // Marks the member finished without writing anything more (it stays without trailer).
    void release() { finished_ = true; }

private:
    ByteSink& down_;
    DeflateEncoder enc_;
    std::uint32_t crc_ = 0;
    std::uint32_t size_ = 0;
    bool finished_ = false;
};

} // namespace vantrel
