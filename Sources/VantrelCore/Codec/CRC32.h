// CRC-32 with the reflected polynomial 0xEDB88320, as zlib and gzip use it.
#pragma once

#include "Base/Bytes.h"

#include <cstdint>

namespace vantrel::CRC32 {

// The CRC over everything fed so far: start with 0; update(update(0, a), b) is the
// CRC of a followed by b; an empty range returns `crc` unchanged.
std::uint32_t update(std::uint32_t crc, ByteView bytes);

inline std::uint32_t of(ByteView bytes) {
    return update(0, bytes);
}

} // namespace vantrel::CRC32
