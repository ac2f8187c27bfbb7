// Release files of the firmware: from the cache folder when the copy there still
// matches its manifest, otherwise downloaded, checked (size and SHA-256) and kept.
//
// The cache ($XDG_CACHE_HOME/kel-vantrel/fw, 0700) holds at most one release file:
// before a download every other entry is deleted. A file is written whole (a temporary
// file, fsync, rename), so a crash never leaves a half file under a release's name; a
// download that does not match its manifest is never stored and never returned.
// Failures of the cache itself are ignored: the verified bytes are still returned. A cache
// folder that is not this user's alone (a symbolic link, another user's) is never read,
// emptied or written: the release is then downloaded and returned without being kept.
// Blocks the calling thread; a cancelled task's download ends with CancellationError.
#pragma once

#include "Base/Bytes.h"
#include "Updates/FwManifest.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace vantrel::FwFiles {

// The getter of the downloads: address, cap, byte-count progress (ReleaseGet::get).
using Get = std::function<Bytes(const std::string& url, std::int64_t cap,
                                const std::function<void(std::int64_t)>& progress)>;

// $XDG_CACHE_HOME/kel-vantrel/fw, else under the user's home; empty without either (no cache).
std::filesystem::path cacheDir();

// The release file of `manifest`. `percent` (0...100) is called only while downloading.
Bytes load(const FwManifest& manifest, const std::function<void(int)>& percent, const Get& get,
           const std::filesystem::path& dir = cacheDir());

} // namespace vantrel::FwFiles
