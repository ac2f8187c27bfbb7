// One coded and compressed page, as PAGE_BEGIN announces it and PAGE_DATA carries it.
#pragma once

#include "Base/Bytes.h"
#include "Vtl/VtlProtocol.h"

#include <cstdint>

namespace vantrel {

struct VtlPage {
    int widthPx = 0;
    int rows = 0;
    // The size of the coded page before compression.
    int codedLength = 0;
    // The zlib stream of the coded page.
    Bytes zlib;
    // zlib for plain coding, v32Zlib for V32 coding.
    VtlEncoding enc = VtlEncoding::zlib;
};

} // namespace vantrel
