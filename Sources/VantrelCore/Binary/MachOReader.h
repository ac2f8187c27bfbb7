// Reads which processor architectures a Mach-O executable is built for, from the
// first bytes of the file (a single-architecture 64-bit header or a universal
// header), and decides whether such a program runs on a given Mac. Only the
// headers are read; the caller passes the bytes.
#pragma once

#include "Base/Bytes.h"

#include <optional>
#include <vector>

namespace vantrel::MachO {

enum class Arch { arm64, x86_64, other };

// The architectures in header order; nothing when the bytes are not a header
// this reader accepts (a 32-bit or big-endian header, a cut-off universal list,
// 0 or more than 8 universal entries, anything else).
std::optional<std::vector<Arch>> archs(ByteView head);

// x86_64 runs everywhere (natively or translated); arm64 only on Apple silicon.
bool runs(const std::vector<Arch>& archs, bool appleSilicon);

} // namespace vantrel::MachO
