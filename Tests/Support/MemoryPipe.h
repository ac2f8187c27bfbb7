// An in-memory, two-way byte stream: two ends that behave like the two ends of
// a TCP connection. Each direction holds at most `capacity` bytes; a writer
// blocks while the other end has not read (so flow control can be tested).
// Closing either end ends both directions, as a socket shutdown does: the
// other end reads what is buffered and then 0; the closed end's reads fail
// with "socket closed"; writes fail.
#pragma once

#include "Vtl/VtlStream.h"

#include <cstddef>
#include <memory>
#include <utility>

namespace vantrel::test {

struct MemoryPipe {
    static std::pair<std::unique_ptr<VtlStream>, std::unique_ptr<VtlStream>>
    make(std::size_t capacity = 256 * 1024);
};

} // namespace vantrel::test
