// An in-memory, two-way byte stream: two ends that behave like the two ends of
// a TCP connection. Each direction holds at most `capacity` bytes; a writer
// blocks while the other end has not read (so flow control can be tested).
// Closing either end ends both directions: reads drain what is buffered and
// then return 0, writes fail.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "Vtl/VtlStream.h"

namespace vantrel::test {

struct MemoryPipe {
    static std::pair<std::unique_ptr<VtlStream>, std::unique_ptr<VtlStream>> make(std::size_t capacity = 256 * 1024);
};

} // namespace vantrel::test
