// One received frame of the printer protocol.
#pragma once

#include "Base/Bytes.h"
#include "Vtl/VtlReader.h"

#include <cstdint>

namespace vantrel {

struct VtlFrame {
    std::uint8_t type = 0;
    Bytes payload;

    VtlReader reader() const { return VtlReader(payload); }
    bool operator==(const VtlFrame&) const = default;
};

} // namespace vantrel
