// The serial numbers the driver's tests give their printers: two on the network, two on cables.
#pragma once

namespace vantrel::test {

inline constexpr const char* serialA = "AABBCCDDEEFF";
inline constexpr const char* serialB = "112233445566";
inline constexpr const char* cableSerialA = "A1B2C3D4E5F6";
inline constexpr const char* cableSerialB = "0011223344AA";

} // namespace vantrel::test
