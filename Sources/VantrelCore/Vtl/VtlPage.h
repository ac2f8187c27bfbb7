// One coded and compressed page, as PAGE_BEGIN announces it and PAGE_DATA carries it.
#pragma once

#include "Base/Bytes.h"
#include "Vtl/VtlSpec.h"

#include <cstdint>

namespace vantrel {

struct VtlPage {
    int widthPx = 0;
    int rows = 0;
    // The size of the coded page before compression.
    int codedLength = 0;
    // The zlib stream of the coded page.
    Bytes zlib;
    // VtlSpec::encZlib for plain coding, VtlSpec::encV32Zlib for V32 coding.
    std::uint8_t enc = VtlSpec::encZlib;
};

} // namespace vantrel
