/*
 * Gathers recent log files and a short facts file into one zip for support. The work runs in three
 * steps that share a `Job`: `prepare` picks the places and writes the facts file, `pack` turns the
 * job into a zip call, and `note` words the outcome. They must run in that order, since `pack`
 * needs the info file on disk and deletes it. A failure in `prepare` travels in `infoError` and
 * comes out as an ordinary failed result, so `note` handles it like an error from zip.
 */
#include "Screens/SupportArchive.h"

#include "Base/Log.h"
#include "Base/Random.h"
#include "Driver/AppFolders.h"
#include "Text/L10n.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace fs = std::filesystem;

namespace {

std::tm brokenDown(std::int64_t wallMs, bool local) {
    // Division truncates toward zero, so a negative time with a remainder needs one second less:
    // -1 ms gives 0 - 1 = -1, the last second before 1970, while -1000 ms stays -1.
    const auto seconds = static_cast<std::time_t>(wallMs / 1000 - (wallMs % 1000 < 0 ? 1 : 0));
    std::tm tm{};
    if (local)
        localtime_r(&seconds, &tm);
    else
        gmtime_r(&seconds, &tm);
    return tm;
}

std::string format(std::int64_t wallMs, const char* pattern, bool local) {
    const std::tm tm = brokenDown(wallMs, local);
    // The longest result of the patterns used here is 25 characters. `strftime` leaves the
    // buffer's contents unspecified when the text does not fit, so a longer pattern needs a larger
    // buffer.
    char text[64];
    std::strftime(text, sizeof text, pattern, &tm);
    return text;
}

std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    // A character other than a space exists at this point, so the second search cannot fail: "  ab
    // " has first 2 and last 3, giving length 2.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// A value of an os-release line: quotes and backslash escapes taken off.
std::string unquoted(const std::string& value) {
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\''))
        return value;
    const char quote = value.front();
    std::string out;
    // Stops at the closing quote and drops whatever follows it; without a closing quote the rest
    // of the value is taken.
    for (std::size_t i = 1; i < value.size() && value[i] != quote; ++i) {
        // Only double quotes give the backslash a meaning: "a\"b" becomes a"b, while between
        // single quotes it is kept as it stands.
        if (value[i] == '\\' && quote == '"' && i + 1 < value.size())
            ++i;
        out += value[i];
    }
    return out;
}

// Writes `text` into a new private file; on any failure the file is gone and the reason returned.
std::string writePrivate(const fs::path& file, const std::string& text) {
    // `O_EXCL` refuses a name that exists, so no other file is overwritten, and the mode is 0600
    // from the moment of creation.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::strerror(errno);
    std::size_t done = 0;
    int error = 0;
    // `write` may take only part of the text, so the loop resumes at `done`; an interrupted call
    // is repeated.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // `close` can report a late write error, but the first error is the one kept.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0)
        return {};
    ::unlink(file.c_str());
    return std::strerror(error);
}

// An archive zip has not written yet starts as an empty one made 0600 (zip keeps the mode of an
// archive it updates); an archive there already is made 0600. True when the empty one was made here.
bool makePrivate(const fs::path& archive) {
    static constexpr std::uint8_t empty[22] = {'P', 'K', 5, 6}; // the end record of no entries
    int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        // A short write counts as failure, and the partial file is removed so that zip does not
        // meet a broken archive.
        const bool whole = ::write(fd, empty, sizeof empty) == static_cast<ssize_t>(sizeof empty);
        if (::close(fd) == 0 && whole)
            return true;
        ::unlink(archive.c_str());
        return false;
    }
    // Anything else (no folder, a link) is left to zip, which tells why it cannot write there.
    fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    // The check and the mode change both go through the open descriptor, so they concern the same
    // file even if the name is replaced meanwhile. `O_NONBLOCK` above keeps a pipe of that name
    // from hanging the open.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        ::fchmod(fd, 0600);
    ::close(fd);
    return false;
}

} // namespace

std::string SupportArchive::name(std::int64_t wallMs) {
    return "KEL-VANTREL-log-" + format(wallMs, "%Y%m%d-%H%M", true) + ".zip";
}

std::vector<fs::path> SupportArchive::recentLogs(const fs::path& folder, std::int64_t wallMs) {
    const std::int64_t limitMs = wallMs - windowMs;
    std::vector<fs::path> kept;
    std::error_code error;
    // A folder that cannot be opened, or an error midway, ends the loop; entries gathered before
    // it are still returned.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0)
            continue; // a date that cannot be read counts as infinitely old
        // At or after the limit, to the nanosecond.
        const std::int64_t seconds = st.st_mtim.tv_sec;
        const std::int64_t limitS = limitMs / 1000 - (limitMs % 1000 < 0 ? 1 : 0);
        // The floored second keeps this part between 0 and 999,000,000: a limit of -1 ms becomes
        // second -1 plus 999,000,000 ns.
        const std::int64_t limitNs = (limitMs - limitS * 1000) * 1'000'000;
        if (seconds > limitS || (seconds == limitS && st.st_mtim.tv_nsec >= limitNs))
            kept.push_back(it->path());
    }
    return kept;
}

std::string SupportArchive::infoText(const Facts& facts, std::int64_t wallMs) {
    std::string printer =
        "printer " + (facts.printerSerial.empty() ? "none" : Log::escaped(facts.printerSerial));
    // Board details extend the printer line instead of adding one, so the line count is the same
    // with or without a board.
    if (facts.board)
        printer += ", firmware " + Log::escaped(facts.board->firmware) + ", " +
                   (facts.board->viaRemote ? "from outside" : "network");
    return "driver " + (facts.version.empty() ? std::string("?") : facts.version) + "\n" + "os " +
           Log::escaped(facts.os) + "\n" + "saved " + format(wallMs, "%Y-%m-%d %H:%M:%S +0000", false) +
           "\n" + printer + "\n" + "usb " + (facts.usbConnected ? "connected" : "not connected") + "\n";
}

std::string SupportArchive::osName(const fs::path& osRelease) {
    std::ifstream in(osRelease);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            // 12 is the length of "PRETTY_NAME=". An empty value does not end the search, and a
            // missing file falls through to "Linux".
            std::string value = unquoted(trimmed(line.substr(12)));
            if (!value.empty())
                return value;
        }
    }
    return "Linux";
}

// The first variable holding an absolute path decides; if that folder then proves unusable, the
// later choices are not tried.
fs::path SupportArchive::privateTemp() {
    fs::path folder;
    // NOLINTBEGIN(concurrency-mt-unsafe): the environment is read, never changed, by the app
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        folder = fs::path(runtime) / "kel-vantrel";
    else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        folder = fs::path(cache) / "kel-vantrel" / "tmp";
    else if (const fs::path home = AppFolders::userHome(); !home.empty())
        folder = home / ".cache" / "kel-vantrel" / "tmp";
    else
        return {};
    // NOLINTEND(concurrency-mt-unsafe)
    std::error_code error;
    fs::create_directories(folder, error);
    struct stat st {};
    // The error of the creation is ignored because this check judges the result. `lstat` does not
    // follow a link, so a link in the folder's place is refused, as is another user's folder.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return {};
    return folder;
}

SupportArchive::Job SupportArchive::prepare(const fs::path& logFolder, const fs::path& desktop,
                                            const fs::path& home, const fs::path& tempFolder,
                                            const Facts& facts, std::int64_t wallMs) {
    Job job;
    job.name = name(wallMs);
    std::error_code error;
    // An empty path, a missing folder or a plain file at `desktop` all select the home folder.
    job.inHome = desktop.empty() || !fs::is_directory(desktop, error);
    job.archive = (job.inHome ? home : desktop) / job.name;
    job.logs = recentLogs(logFolder, wallMs);
    // Never a relative path: without its private folder the app writes no info file at all.
    if (tempFolder.empty() || !tempFolder.is_absolute()) {
        job.infoError = "no private temporary folder for the info file";
        return job;
    }
    job.info = tempFolder / ("vantrel-info-" + Random::uuid() + ".txt");
    // `job.info` keeps its path even on failure, so `infoError`, not the path, tells whether the
    // file exists.
    if (const std::string why = writePrivate(job.info, infoText(facts, wallMs)); !why.empty())
        job.infoError = "could not write " + job.info.filename().string() + ": " + why;
    return job;
}

PrinterSetup::Result SupportArchive::pack(const Job& job, const std::string& zip) {
    // An archive without the info file would look whole: none is made.
    if (!job.infoError.empty())
        return {1, job.infoError};
    std::vector<std::string> arguments{"-j", "-q", job.archive.string()};
    for (const auto& log : job.logs)
        arguments.push_back(log.string());
    // Added after the logs, which makes it the last entry.
    arguments.push_back(job.info.string());
    // Must come before zip runs, so that the archive is already private while it is being filled.
    const bool made = makePrivate(job.archive);
    auto result = PrinterSetup::run(zip, arguments);
    std::error_code error;
    fs::remove(job.info, error);
    // Only an archive started by this call is removed; one left by an earlier save in the same
    // minute stays when the update fails.
    if (made && result.status != 0)
        fs::remove(job.archive, error);
    return result;
}

SupportArchive::Note SupportArchive::note(const Job& job, const PrinterSetup::Result& result) {
    // The tool's output is trimmed because it goes into the middle of a translated sentence; the
    // status alone decides between failure and success.
    if (result.status != 0)
        return {L10n::t("about.log.failed", trimmed(result.output)), false};
    Log::info("about: the log saved for support (" + Log::escaped(job.archive.string()) + ")");
    return {L10n::t(job.inHome ? "about.log.saved.home" : "about.log.saved", job.name), true};
}

} // namespace vantrel
