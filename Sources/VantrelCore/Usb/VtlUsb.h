// The printer protocol on the USB cable: the printer's ids, its two vendor
// control requests and the sizes of the bulk transfers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel::VtlUsb {

inline constexpr std::uint16_t vid = 0x303A;
inline constexpr std::uint16_t pid = 0x8C29;
// Sent when a stream opens.
inline constexpr std::uint8_t reqOpen = 0x21;
// Cancels a printer job beside the session: value the low 16 bits of the job
// id, index the high 16 bits.
inline constexpr std::uint8_t reqCancel = 0x22;
// The bulk packet size.
inline constexpr int packet = 64;
// Each read that drains stale input at open waits this long, takes at most
// `drainMax` bytes, and the drain stops after `drainReads` reads.
inline constexpr int drainMs = 100;
inline constexpr int drainMax = 4096;
inline constexpr int drainReads = 64;
// Reads of the stream ask for this much and wait this long before they look
// whether the stream was closed.
inline constexpr int readMax = 16384;
inline constexpr int readPollMs = 500;
// The time-out of every bulk write of a new stream.
inline constexpr int writeTimeoutMs = 60000;

// A write whose length is a whole number of packets must be followed by a
// zero-length packet, or the printer waits for more.
constexpr bool needsZlp(std::size_t n) {
    return n > 0 && n % packet == 0;
}

} // namespace vantrel::VtlUsb
