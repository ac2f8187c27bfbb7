// The zlib container (RFC 1950) of a coded page around our DEFLATE encoder:
// 0x78 0x01, the DEFLATE data, the Adler-32 of the data, most significant first.
#pragma once

#include "Base/Bytes.h"

#include <cstdint>

namespace vantrel::Zlib {

// The zlib stream of `data`; fails only when the DEFLATE encoder fails.
Bytes compress(ByteView data);

// The same stream, written once straight into `out` in place of what it held; memory
// `out` already has is used again. `data` must not lie inside `out`.
void compress(ByteView data, Bytes& out);

// The Adler-32 checksum of RFC 1950; 1 for no bytes.
std::uint32_t adler32(ByteView data);

} // namespace vantrel::Zlib
