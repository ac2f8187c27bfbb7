// The printer's update drive: switched on with its PAPER key held while on the USB
// cable, the printer shows up as a small removable volume named "VANTREL-FW"
// ("TARVION-FW" on legacy boards, any letter case) with a log file at its root
// that names its model, serial and firmware. An image copied there under a name
// ending in ".bin" is installed by the printer, which then restarts by itself.
//
// Log file: "VANTREL_LOG.TXT", else "TARVION_LOG.TXT"; only its first 4096 bytes
// are read, as UTF-8 with invalid sequences replaced. A line "Key: value" is a pair
// (key before the first colon, both trimmed, keys matched ignoring case); line
// breaks are LF, CR, CR LF, VT, FF, NEL, LS and PS.
//
// The copy first clears the way: every image already on the drive whose bytes differ from this
// one (another release, or a part an older copy left under its final name) goes, and so do the
// temporary files of copies that were cut off; an image with exactly these bytes under this name
// stays, and the copy is then done. It checks the free space (what it removed counts as free),
// writes the image under a temporary name the printer ignores ("<name>.tmp") created with
// O_EXCL | O_NOFOLLOW, in 64 KiB chunks with progress, syncs it, renames it to its final name
// (the printer looks for nothing else) and syncs the folder. So a copy cut off at any point (a
// crash, a kill, the cable pulled) never leaves part of an image under a name the printer
// installs, and never stands in the way of the next copy. On any failure the temporary file is
// deleted. No state; any thread.
#pragma once

#include "Base/Bytes.h"
#include "Base/Error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

struct UpdateDrive {
    static constexpr const char* labelWifi = "VANTREL-FW";
    static constexpr const char* labelLegacy = "TARVION-FW";
    static constexpr std::size_t headBytes = 4096;
    static constexpr std::size_t copyChunk = 65536;
    // What the copy's temporary file adds to the image's name.
    static constexpr const char* partSuffix = ".tmp";

    // A refusal of the copy, one ready sentence.
    class CopyError : public Error {
    public:
        using Error::Error;
        const char* typeName() const noexcept override { return "CopyError"; }
    };

    std::filesystem::path root;
    std::string label;    // as the system names the volume
    std::string model;    // first non-empty "Model" value
    std::string serial;   // first non-empty "Board serial" value, upper case
    std::string firmware; // the first "Firmware" value without its "v", when it is a version

    bool operator==(const UpdateDrive&) const = default;

    // A mounted volume: where, and its name when it has one.
    struct Volume {
        std::filesystem::path root;
        std::optional<std::string> label;
    };
    // The mounted volumes in mount order, or none when the list cannot be read.
    using Volumes = std::function<std::optional<std::vector<Volume>>()>;
    // From /proc/self/mountinfo: block devices only (pseudo file systems skipped),
    // names from /dev/disk/by-label.
    static std::optional<std::vector<Volume>> systemVolumes();
    // The same from a mount table in that format and a folder of links named by label.
    static std::optional<std::vector<Volume>> volumesFrom(const std::filesystem::path& mountinfo,
                                                          const std::filesystem::path& byLabel);
    // Free bytes of the file system that holds a path, or none when unknown (statvfs).
    using FreeSpace = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;
    static std::optional<std::int64_t> systemFreeSpace(const std::filesystem::path& path);

    static bool isUpdateLabel(const std::optional<std::string>& label);
    // The first volume with an update label and a log file.
    static std::optional<UpdateDrive> find(const Volumes& volumes = systemVolumes);
    static std::optional<std::filesystem::path> findLog(const std::filesystem::path& root);
    // The first 4096 bytes as text; empty when the file cannot be opened.
    static std::string readHead(const std::filesystem::path& file);
    // (model, serial upper-cased).
    static std::pair<std::string, std::string> readIdentity(std::string_view log);
    static std::string readFirmware(std::string_view log);

    // The drive is this printer's: model "VANTREL" (any case) and the same serial (not empty).
    bool isPrinter(std::string_view serial) const;

    // Writes `image` as `root`/`name`, as above. `percent` gets written × 100 / size after each
    // chunk (100 at once when the image is there already). Throws CopyError (too little space, a
    // name the printer would not take, an old image that cannot be removed, the file not creatable
    // or not writable) and passes on what `percent` throws, having removed its temporary file.
    static void copyFirmware(ByteView image, const std::string& name, const std::filesystem::path& root,
                             const std::function<void(int)>& percent = {},
                             const FreeSpace& freeSpace = systemFreeSpace);
    // Deletes the "._*.bin" side files another system leaves beside images.
    static void removeAppleDouble(const std::filesystem::path& folder);
};

} // namespace vantrel
