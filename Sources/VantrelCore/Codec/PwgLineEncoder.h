// The run-length coding of one raster line body, as PWG Raster codes it:
// a header 0...127 repeats the next byte header + 1 times; a header 128...255
// is followed by 257 - header bytes taken as they are.
#pragma once

#include "Base/Bytes.h"

#include <cstddef>
#include <cstdint>

namespace vantrel::PwgLineEncoder {

// The largest coded size of an n-byte line: one header per started 128 bytes.
constexpr int maxEncodedLength(int n) {
    return n + (n + 127) / 128;
}

// Codes `n` bytes of `src` into `dst` (room for maxEncodedLength(n) bytes) and
// returns the coded length; a count below 1 writes nothing. Allocates nothing.
int encode(const std::uint8_t* src, int n, std::uint8_t* dst);

// The same, given up once the coding reaches `limit` bytes: the coded length when it is below
// `limit`, else a number of at least `limit` (and `dst` then holds no whole coding). For a
// choice between codings, where only a shorter one would do.
int encodeBelow(const std::uint8_t* src, int n, std::uint8_t* dst, int limit);

// Codes the first `count` bytes of `line` (at most its size) into a new array.
Bytes encode(ByteView line, int count);

} // namespace vantrel::PwgLineEncoder
