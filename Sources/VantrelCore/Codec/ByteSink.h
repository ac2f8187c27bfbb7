// A consumer of bytes: the DEFLATE encoder writes into one, the gzip sink is one.
#pragma once

#include "Base/Bytes.h"

#include <cstdint>

namespace vantrel {

class ByteSink {
public:
    virtual ~ByteSink() = default;

    // Takes the bytes (a whole array or a slice of one); may throw the sink's error.
    virtual void write(ByteView bytes) = 0;
    // Pushes buffered bytes further down; may throw the sink's error.
    virtual void flush() = 0;

    void writeByte(std::uint8_t byte) { write(ByteView(&byte, 1)); }
};

} // namespace vantrel
