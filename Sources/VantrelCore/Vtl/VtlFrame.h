// One received frame of the printer protocol.
#pragma once

#include "Base/Bytes.h"
#include "Vtl/VtlProtocol.h"
#include "Vtl/VtlReader.h"

#include <cstdint>

namespace vantrel {

struct VtlFrame {
    VtlType type{};
    Bytes payload;

    VtlReader reader() const { return VtlReader(payload); }
    bool operator==(const VtlFrame&) const = default;
};

} // namespace vantrel
