// The system's one random source: the kernel's secure generator (getrandom), for keys,
// seeds, file names, tags and ids alike. There is no weaker fallback: when the source
// fails, the caller gets a TransportError ("the system's secure random source failed").
#pragma once

#include "Base/Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel::Random {

void fill(std::uint8_t* out, std::size_t size);
Bytes bytes(std::size_t size);
// Uniform in [0, bound); `bound` must be at least 1.
std::uint32_t below(std::uint32_t bound);

// The 16 bytes of a random (version 4) UUID.
std::array<std::uint8_t, 16> uuidBytes();
// A random UUID in its upper-case 36-character form ("1B4E28BA-2FA1-41D2-883F-0016D3CCA427").
std::string uuid();

} // namespace vantrel::Random
