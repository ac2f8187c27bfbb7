// A byte sink that collects everything in memory. It never fails.
#pragma once

#include "Codec/ByteSink.h"

namespace vantrel {

class ByteBuffer final : public ByteSink {
public:
    using ByteSink::write;
    void write(ByteView data) override { bytes.insert(bytes.end(), data.begin(), data.end()); }
    void flush() override {}

    Bytes bytes;
};

} // namespace vantrel
