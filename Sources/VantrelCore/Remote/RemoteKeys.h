// The seed file of this device's remote identity and the one identity of a run.
//
// The seed is 32 raw bytes in "remote_key.bin" in the app's per-user folder, mode
// 0600. `identity()` reads it once per object and derives the identity:
// - exactly 32 bytes: they are the seed (the mode is narrowed to 0600 if wider);
// - missing, or a size other than 32 (the old file is kept as
//   "remote_key.bin.bad"): a new seed from the system's secure random source is
//   written (O_CREAT|O_EXCL|O_NOFOLLOW, 0600, fsync, rename) and logged as
//   "remote: a key for this computer was made (printing from outside)";
// - any other failure to read (no permission, a symbolic link, an I/O error) throws
//   RemoteKeyError and keeps the file: a passing fault must never make a new
//   identity, which would orphan every printer joined with the old one;
// - a failing secure random source throws as well; there is no weaker fallback.
// When the new file cannot be written, this run still uses the new identity (and
// logs a warning); the next run makes another one.
//
// Threads: `identity()` may be called from any thread; the first call does the
// file work under the object's lock, later calls return the same object.
// The seed never reaches a log or an error text.
#pragma once

#include "Base/Error.h"
#include "Remote/RemoteIdentity.h"

#include <filesystem>
#include <memory>
#include <mutex>

namespace vantrel {

VANTREL_ERROR(RemoteKeyError);

class RemoteKeys {
public:
    static constexpr const char* fileName = "remote_key.bin";

    // `home` is the app's per-user folder (it must exist).
    explicit RemoteKeys(std::filesystem::path home) : home_(std::move(home)) {}

    std::shared_ptr<const RemoteIdentity> identity();

private:
    std::filesystem::path home_;
    std::mutex lock_;
    std::shared_ptr<const RemoteIdentity> mine_;
};

} // namespace vantrel
