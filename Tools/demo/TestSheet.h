// A generated 1-bit test sheet at 600 dpi: frame, heading, line fans, circles,
// checkerboards, line pairs and a dithered gray ramp.
#pragma once

#include "Base/Bytes.h"

#include <string>

namespace vantrel::demo {

struct TestSheet {
    int width = 0;
    int rows = 0;
    // rows × ((width + 7) / 8) bytes, leftmost pixel in the most significant bit, 1 white.
    Bytes bits;

    static TestSheet make(int width, int rows, const std::string& heading);
};

} // namespace vantrel::demo
