/*
 * Finds the printer's drive among the mounted volumes and puts an image on it. find() takes the
 * volume list, keeps the first volume with a known label and a log, and fills an UpdateDrive from
 * the log's head, which pairsOf() splits into keys and values. copyFirmware() is a separate path
 * that gets only a folder: it does not look at the model or serial, which isPrinter() compares. It
 * clears old images, writes and syncs a temporary file, then renames it. The order of these steps
 * is what keeps a partial image from ever bearing an installable name.
 */
#include "Updates/UpdateDrive.h"

#include "Base/Ascii.h"
#include "Base/FolderSync.h"
#include "Base/Utf8.h"
#include "Updates/FwVersion.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

namespace vantrel {

namespace fs = std::filesystem;

namespace {

// In order of preference: findLog() returns the first of these that exists.
constexpr std::array<const char*, 2> logFiles{"VANTREL_LOG.TXT", "TARVION_LOG.TXT"};

// Splits at LF, CR, CR LF, VT, FF, NEL, LS and PS, keeping empty lines.
std::vector<std::string_view> linesOf(std::string_view text) {
    // The views point into `text`, which must outlive them. There is always a last line, perhaps
    // empty: "a" CR LF "b" CR gives "a", "b" and "", and the empty text gives one empty line.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t breakLength = 0;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // CR LF is taken as one break of two bytes; otherwise it would add an empty line between
        // the two. A CR at the very end counts alone.
        if (c == '\r')
            breakLength = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        else if (c == '\n' || c == '\v' || c == '\f')
            breakLength = 1;
        else if (text.substr(i, 2) == "\xC2\x85")
            breakLength = 2;
        else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9")
            breakLength = 3;
        // Moving on by single bytes cannot split a character wrongly: the multi-byte breaks start
        // with a UTF-8 lead byte, which never occurs inside another character.
        if (breakLength == 0) {
            ++i;
            continue;
        }
        lines.push_back(text.substr(start, i - start));
        i += breakLength;
        start = i;
    }
    lines.push_back(text.substr(start));
    return lines;
}

// Length of white space or a line break at the start (or, with `back`, the end) of `text`.
std::size_t blankAt(std::string_view text, bool back) {
    // Compared as whole byte sequences, so trimming at the end never cuts a multi-byte character
    // in half.
    static constexpr std::array<std::string_view, 9> blanks{
        " ", "\t", "\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    for (std::string_view b : blanks) {
        if (back ? text.ends_with(b) : text.starts_with(b))
            return b.size();
    }
    if (back ? text.ends_with("\xC2\xA0") : text.starts_with("\xC2\xA0"))
        return 2; // no-break space
    return 0;
}

std::string_view trim(std::string_view text) {
    // Each round removes one blank. blankAt() gives 0 for the empty text, so a text of blanks
    // alone ends both loops as empty.
    while (std::size_t n = blankAt(text, false))
        text.remove_prefix(n);
    while (std::size_t n = blankAt(text, true))
        text.remove_suffix(n);
    return text;
}

// The pairs of the log, in order: key and value trimmed.
std::vector<std::pair<std::string, std::string_view>> pairsOf(std::string_view log) {
    // Keys are lower-cased copies, but values are views into `log`, so the log's text must outlive
    // the result. "Board Serial : ab:12" becomes "board serial" and "ab:12", as only the first
    // colon separates.
    std::vector<std::pair<std::string, std::string_view>> pairs;
    for (std::string_view line : linesOf(log)) {
        const std::size_t colon = line.find(':');
        // A line without a colon, or with nothing before it, is no pair and is passed over.
        if (colon == std::string_view::npos || colon == 0)
            continue;
        pairs.emplace_back(asciiLower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
    }
    return pairs;
}

// "\040" and the other octal escapes of /proc/self/mountinfo.
std::string unescapeMount(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view digits = text.substr(i + 1, 3);
            // The first digit stops at 3 because "\377" is 255, the largest value a byte holds.
            // Anything else after a backslash is kept as it stands.
            if (digits.size() == 3 && digits[0] >= '0' && digits[0] <= '3' && digits[1] >= '0' &&
                digits[1] <= '7' && digits[2] >= '0' && digits[2] <= '7') {
                // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. Skipping three here and one in
                // the loop steps over all four characters.
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// "\x20" and the other escapes of udev's link names.
std::string unescapeUdev(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            // Two characters that are not hexadecimal give no value, and the backslash is then
            // copied like any other character.
            const std::optional<Bytes> value = fromHex(text.substr(i + 2, 2));
            if (value) {
                out += static_cast<char>((*value)[0]);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string errnoText(int error) {
    return std::generic_category().message(error);
}

bool isImageName(std::string_view name) {
    return asciiLower(name).ends_with(".bin");
}

// Whether `file` is a regular file (not a link) holding exactly `image`. One that does is synced
// too: whoever wrote it may not have.
bool holds(const fs::path& file, ByteView image) {
    // O_NOFOLLOW makes a link fail to open, and O_NONBLOCK keeps the open from hanging on a FIFO
    // before the file type is known.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    // The size is compared first, so a file of another length is turned down without being read,
    // and a longer file that merely begins with the image does not pass.
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                static_cast<std::uint64_t>(st.st_size) == image.size();
    Bytes buffer(UpdateDrive::copyChunk);
    std::size_t at = 0;
    while (same && at < image.size()) {
        const ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), image.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        // Reading 0 bytes here means the file became shorter than fstat said, which counts as
        // different.
        same = n > 0 && std::memcmp(buffer.data(), image.data() + at, static_cast<std::size_t>(n)) == 0;
        if (same)
            at += static_cast<std::size_t>(n);
    }
    // A failed sync also answers false, so copyFirmware() treats the file as stale and writes it
    // anew.
    same = same && ::fsync(fd) == 0;
    ::close(fd);
    return same;
}

// Syncs the drive's folder, so the image's name lasts as well. A file system that cannot sync a
// folder (EINVAL) has nothing more to do; any other failure fails the copy, the image removed.
void syncDriveFolder(const fs::path& root, const std::string& name) {
    // The error comes back as a value, so the unlink below cannot overwrite it before the message
    // is made.
    if (const int error = syncFolder(root); error != 0) {
        ::unlink((root / name).c_str());
        throw UpdateDrive::CopyError("syncing " + name +
                                     " on the printer's drive failed: " + errnoText(error));
    }
}

} // namespace

std::optional<std::vector<UpdateDrive::Volume>> UpdateDrive::systemVolumes() {
    return volumesFrom("/proc/self/mountinfo", "/dev/disk/by-label");
}

std::optional<std::vector<UpdateDrive::Volume>> UpdateDrive::volumesFrom(const fs::path& mountinfo,
                                                                         const fs::path& byLabel) {
    std::ifstream in(mountinfo);
    if (!in)
        return std::nullopt;
    std::map<std::string, std::string> labels; // device -> label
    std::error_code ec;
    // When the folder cannot be read the map stays empty and the volumes are still listed, just
    // without labels.
    for (fs::directory_iterator it(byLabel, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code canonicalError;
        // The links lead to device nodes. Resolving them here and the mount's source further down
        // gives both sides the same path to match on.
        const fs::path device = fs::canonical(it->path(), canonicalError);
        if (!canonicalError)
            labels[device.string()] = unescapeUdev(it->path().filename().string());
    }
    static const std::set<std::string> pseudo{
        "proc",      "sysfs",   "tmpfs",      "devtmpfs",    "devpts",   "cgroup",     "cgroup2", "mqueue",
        "debugfs",   "tracefs", "securityfs", "pstore",      "bpf",      "autofs",     "fusectl", "configfs",
        "hugetlbfs", "nsfs",    "ramfs",      "binfmt_misc", "efivarfs", "rpc_pipefs", "overlay"};
    std::vector<Volume> volumes;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string_view> fields;
        std::string_view rest(line);
        while (!rest.empty()) {
            const std::size_t space = rest.find(' ');
            fields.push_back(rest.substr(0, space));
            rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
        }
        // A mount line has six fixed fields, then any number of optional ones up to a lone "-",
        // then type and source. In "36 35 8:1 / /mnt rw shared:1 - vfat /dev/sdb1 rw" the dash is
        // field 7, so the type is field 8 and the source field 9; the mount point is field 4.
        // Without a dash the search runs to the end and the line is skipped.
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-")
            ++dash;
        if (fields.size() < 5 || dash + 2 >= fields.size())
            continue;
        const std::string type(fields[dash + 1]);
        const std::string source = unescapeMount(fields[dash + 2]);
        if (pseudo.contains(type) || !source.starts_with("/dev/"))
            continue;
        Volume volume;
        volume.root = unescapeMount(fields[4]);
        std::error_code canonicalError;
        const fs::path device = fs::canonical(source, canonicalError);
        // A source that cannot be resolved is looked up as written.
        const auto label = labels.find(canonicalError ? source : device.string());
        if (label != labels.end())
            volume.label = label->second;
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

std::optional<std::int64_t> UpdateDrive::systemFreeSpace(const fs::path& path) {
    struct statvfs st {};
    if (statvfs(path.c_str(), &st) != 0)
        return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize; both are
    // widened before multiplying so a large drive does not overflow.
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

bool UpdateDrive::isUpdateLabel(const std::optional<std::string>& label) {
    if (!label)
        return false;
    const std::string upper = asciiUpper(*label);
    return upper == labelWifi || upper == labelLegacy;
}

std::optional<UpdateDrive> UpdateDrive::find(const Volumes& volumes) {
    // An empty function counts as an unreadable list.
    const std::optional<std::vector<Volume>> list = volumes ? volumes() : std::nullopt;
    if (!list)
        return std::nullopt;
    for (const Volume& volume : *list) {
        if (!isUpdateLabel(volume.label))
            continue;
        // A matching label alone is not enough: a volume without a log is passed over and the
        // search goes on.
        const std::optional<fs::path> log = findLog(volume.root);
        if (!log)
            continue;
        const std::string head = readHead(*log);
        auto [model, serial] = readIdentity(head);
        return UpdateDrive{volume.root, *volume.label, std::move(model), std::move(serial),
                           readFirmware(head)};
    }
    return std::nullopt;
}

std::optional<fs::path> UpdateDrive::findLog(const fs::path& root) {
    for (const char* name : logFiles) {
        std::error_code ec;
        // symlink_status does not follow links, so a link under this name counts as found.
        // readHead() will not open one, which leaves model and serial empty, and isPrinter() then
        // says no.
        if (fs::exists(fs::symlink_status(root / name, ec)))
            return root / name;
    }
    return std::nullopt;
}

std::string UpdateDrive::readHead(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return {};
    std::string head(headBytes, '\0');
    std::size_t got = 0;
    // One read may return less than asked for, so reading goes on until the buffer is full, the
    // file ends or an error occurs. What was read until then is kept.
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    head.resize(got);
    // The cut at headBytes can fall inside a character, which leaves an invalid sequence to repair
    // even in a well-formed log.
    return repairUtf8(head);
}

std::pair<std::string, std::string> UpdateDrive::readIdentity(std::string_view log) {
    std::string model, serial;
    for (const auto& [key, value] : pairsOf(log)) {
        // An empty value does not settle the key, so a later line with the same key can still fill
        // it.
        if (key == "model" && model.empty())
            model = std::string(value);
        else if (key == "board serial" && serial.empty())
            serial = asciiUpper(value);
    }
    return {model, serial};
}

std::string UpdateDrive::readFirmware(std::string_view log) {
    for (const auto& [key, value] : pairsOf(log)) {
        if (key != "firmware")
            continue;
        std::string_view version = value;
        if (!version.empty() && (version.front() == 'v' || version.front() == 'V'))
            version.remove_prefix(1);
        // The first "firmware" line decides: when its value is not a version the answer is empty,
        // and later lines are not tried.
        return FwVersion::isValid(version) ? std::string(version) : std::string();
    }
    return {};
}

bool UpdateDrive::isPrinter(std::string_view wanted) const {
    // The test on `wanted` matters when the log named no serial: two empty serials would otherwise
    // match.
    return asciiUpper(model) == "VANTREL" && !wanted.empty() && asciiUpper(wanted) == asciiUpper(serial);
}

void UpdateDrive::removeAppleDouble(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("._") && isImageName(name)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

void UpdateDrive::copyFirmware(ByteView image, const std::string& name, const fs::path& root,
                               const std::function<void(int)>& percent, const FreeSpace& freeSpace) {
    // The name must stay directly inside the root, hence no slash. A leading dot is refused
    // because removeAppleDouble() would delete an image called "._x.bin" right after the copy.
    if (!isImageName(name) || name.starts_with(".") || name.find('/') != std::string::npos)
        throw CopyError("the printer installs only files whose name ends in .bin, not " + name);
    removeAppleDouble(root);
    // Images with other bytes and parts of cut-off copies go first: the printer must find this
    // image alone, and their space counts as free.
    bool there = false;
    // Paths are gathered first and removed after the loop, so the folder does not change while it
    // is being listed.
    std::vector<fs::path> stale;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string existing = it->path().filename().string();
        const bool part = asciiLower(existing).ends_with(std::string(".bin") + partSuffix);
        if (!part && !isImageName(existing))
            continue;
        // The name must match exactly, letter case included. The same bytes under another name are
        // stale as well, since the printer is to find one image.
        if (!part && existing == name && holds(it->path(), image))
            there = true;
        else
            stale.push_back(it->path());
    }
    for (const fs::path& old : stale) {
        // A file that is already gone is fine. Anything else that stays, such as a folder named
        // like an image, stops the copy before a byte is written.
        if (::unlink(old.c_str()) != 0 && errno != ENOENT) {
            const int error = errno;
            throw CopyError("could not remove " + old.filename().string() +
                            " from the printer's drive: " + errnoText(error));
        }
    }
    const auto size = static_cast<std::int64_t>(image.size());
    if (there) {
        syncDriveFolder(root, name);
        // An empty image reports no progress here, just as the writing loop below never runs for
        // one.
        if (percent && size > 0)
            percent(100);
        return;
    }
    // Unknown free space does not stop the copy; a full drive then shows up as a write error.
    // Exactly enough space passes.
    if (const std::optional<std::int64_t> free = freeSpace ? freeSpace(root) : std::nullopt;
        free && *free < size) {
        throw CopyError("the printer's drive has " + std::to_string(*free / 1024) +
                        " KB free, the file needs " + std::to_string(size / 1024) + " KB");
    }
    const fs::path target = root / name;
    // The temporary file lies in the same folder as the target, so the rename stays within one
    // file system and needs no second copy.
    const fs::path part = root / (name + partSuffix);
    // Leftovers were removed above, so with O_EXCL a file of this name can only have appeared
    // since, and it is left untouched.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw CopyError("could not write " + name + " onto the printer's drive");
    // The part goes on any failure; the final name only ever holds a whole, synced image.
    const auto fail = [&](const std::string& what, int error) {
        ::close(fd);
        ::unlink(part.c_str());
        // `error` was taken by the caller, before close and unlink could change errno.
        throw CopyError(what + " " + name + " on the printer's drive failed: " + errnoText(error));
    };
    // An image of 150000 bytes goes out as 65536, 65536 and 18928 bytes, and `percent` gets 43, 87
    // and 100.
    std::size_t written = 0;
    while (written < image.size()) {
        const std::size_t chunk = std::min(copyChunk, image.size() - written);
        std::size_t done = 0;
        // A write may take only part of the chunk; the rest is sent again from where it stopped,
        // so progress counts whole chunks only.
        while (done < chunk) {
            const ssize_t n = ::write(fd, image.data() + written + done, chunk - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail("writing", n < 0 ? errno : ENOSPC);
            done += static_cast<std::size_t>(n);
        }
        written += chunk;
        if (percent) {
            try {
                percent(static_cast<int>(static_cast<std::int64_t>(written) * 100 / size));
            } catch (...) {
                ::close(fd);
                ::unlink(part.c_str());
                // The callback's own exception goes on unchanged, which lets a caller cancel the
                // copy by throwing.
                throw;
            }
        }
    }
    // The data must be on the drive before the rename; otherwise a pulled cable could leave the
    // final name on an incomplete image.
    if (::fsync(fd) != 0)
        fail("syncing", errno);
    // Closing can still report a write error. The descriptor is given up even then, so `fail`,
    // which would close it again, is not used from here on.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(part.c_str());
        throw CopyError("writing " + name + " on the printer's drive failed: " + errnoText(error));
    }
    if (::rename(part.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(part.c_str());
        throw CopyError("naming " + name + " on the printer's drive failed: " + errnoText(error));
    }
    // If this fails, the image just renamed is removed again and CopyError is thrown.
    syncDriveFolder(root, name);
    removeAppleDouble(root);
}

} // namespace vantrel
