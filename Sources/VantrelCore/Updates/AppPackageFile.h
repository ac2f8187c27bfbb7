// The app's release package as it arrives: written to disk chunk by chunk, hashed on the way,
// held to the manifest's size at every chunk and checked against its digest at the end. The
// package is never held in memory.
//
// The download hands over every full chunk (`chunkBytes`) with `add` and the rest with
// `finish`. At each full chunk: more bytes than the manifest's size ends the download
// ("download larger than the manifest's N bytes"); the progress is told in whole percent
// (bytes x 100 / size); and once a measuring window of at least `windowMs` has passed, a rate
// below the floor ends it ("download too slow (K KB/s)", K cut to a whole number) or a new
// window starts. Time is Clock::current()'s. `finish` writes the rest (no progress for it),
// closes the file and compares: "the download does not match the manifest (size N, sha256
// <12 digits>…)". Every failure throws TransportError (or the file system's error) and deletes
// the file; so does destroying a package that was not finished.
//
// The file is made fresh (an existing entry, a link included, is replaced, never followed),
// 0600. One thread uses an AppPackageFile at a time.
#pragma once

#include "Base/Bytes.h"
#include "Codec/SHA256.h"
#include "Updates/AppManifest.h"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace vantrel {

class AppPackageFile {
public:
    static constexpr std::size_t chunkBytes = 262'144;
    static constexpr std::int64_t speedFloor = 32'768; // bytes per second
    static constexpr std::int64_t windowMs = 60'000;

    AppPackageFile(std::filesystem::path path, const AppManifest& manifest, std::function<void(int)> percent,
                   std::int64_t floor = speedFloor);
    ~AppPackageFile();
    AppPackageFile(const AppPackageFile&) = delete;
    AppPackageFile& operator=(const AppPackageFile&) = delete;

    void add(ByteView chunk);
    void finish(ByteView rest);

    std::int64_t bytes() const { return bytes_; }
    const std::filesystem::path& path() const { return path_; }

    // Whether `path` holds exactly the manifest's package (size and SHA-256, read in chunks).
    static bool matches(const std::filesystem::path& path, const AppManifest& manifest);

private:
    void write(ByteView data);
    void discard() noexcept;

    std::filesystem::path path_;
    std::int64_t size_;
    std::string sha256_;
    std::function<void(int)> percent_;
    std::int64_t floor_;
    int fd_ = -1;
    SHA256::Hasher hash_;
    std::int64_t bytes_ = 0;
    std::int64_t windowStart_;
    std::int64_t windowBytes_ = 0;
    bool done_ = false;
};

} // namespace vantrel
