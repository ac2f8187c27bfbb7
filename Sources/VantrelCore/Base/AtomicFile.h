// Writing a small file so that readers see the old bytes or the new ones, never a
// part: a fresh file beside it (O_CREAT|O_EXCL|O_NOFOLLOW, the given mode, fsync),
// renamed into place, then the folder synced.
#pragma once

#include "Base/Bytes.h"

#include <filesystem>
#include <sys/types.h>

namespace vantrel {

// False when any step failed; the old file then stays as it was.
bool writeFileAtomically(const std::filesystem::path& file, ByteView bytes, mode_t mode = 0600);

} // namespace vantrel
