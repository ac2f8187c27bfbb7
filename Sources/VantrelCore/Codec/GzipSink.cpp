/*
 * Each write feeds the same uncompressed bytes to the checksum, the length count and the encoder,
 * so the trailer describes the input and not the compressed output.
 */
#include "Codec/GzipSink.h"

#include "Codec/CRC32.h"

#include <array>

namespace vantrel {

GzipSink::GzipSink(ByteSink& down) : down_(down), enc_(down) {
    static constexpr std::array<std::uint8_t, 10> header = {
        0x1F, 0x8B,       // magic
        0x08,             // deflate
        0x00,             // no flags
        0,    0,    0, 0, // no modification time
        0x00,             // no extra flags
        0xFF,             // operating system unknown
    };
    // Constructing the encoder writes nothing, so the header still comes first in `down`.
    down_.write(header);
}

void GzipSink::write(ByteView bytes) {
    crc_ = CRC32::update(crc_, bytes);
    size_ += static_cast<std::uint32_t>(bytes.size()); // modulo 2^32, as the trailer wants
    enc_.write(bytes);
}

void GzipSink::flush() {
    if (!finished_)
        enc_.syncFlush();
    down_.flush();
}

void GzipSink::finish() {
    if (finished_)
        return;
    finished_ = true;
    enc_.finish();
    std::array<std::uint8_t, 8> trailer;
    // Both fields go out lowest byte first: a size of 258 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i) {
        trailer[i] = std::uint8_t(crc_ >> (8 * i));
        trailer[4 + i] = std::uint8_t(size_ >> (8 * i));
    }
    down_.write(trailer);
    down_.flush();
}

} // namespace vantrel
