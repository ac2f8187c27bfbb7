// A byte stream that carries printer-protocol frames: a TCP socket, a USB pipe
// or the relay tunnel.
#pragma once

#include "Base/Bytes.h"

#include <cstddef>
#include <cstdint>

namespace vantrel {

class VtlStream {
public:
    virtual ~VtlStream() = default;

    // Blocks until at least one byte is available, the stream ends or fails.
    // Returns the number of bytes stored; 0 means the end of the stream.
    virtual std::size_t read(std::uint8_t* into, std::size_t max) = 0;
    // Returns only when all of `bytes` has been handed on.
    virtual void write(ByteView bytes) = 0;
    // Ends the stream. Safe from any thread, also while another thread is blocked
    // in read(), which must then return 0 or fail.
    virtual void close() = 0;
};

} // namespace vantrel
