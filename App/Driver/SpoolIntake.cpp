/*
 * Turns a received file into a job folder by moving it, so no document bytes are copied. An id is
 * made from the clock and a random number, the folders are made, the file is renamed into its
 * folder and the folder is synced; only then is the id given out. A failure at any of these steps
 * ends in no id and a line in the log.
 */
#include "Driver/SpoolIntake.h"

#include "Base/Log.h"
#include "Base/Random.h"
#include "Driver/AppFolders.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace vantrel {

namespace {

// A rename is kept across a power loss only once the directory holding the new name is synced,
// hence fsync on the folder and not on the file.
bool syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

std::string queueName(SpoolWire::Route route) {
    return route == SpoolWire::Route::usb ? "KEL VANTREL - USB (old)" : "KEL VANTREL";
}

} // namespace

std::string SpoolIntake::newJobId(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    // Division rounds towards zero, so a time before 1970 needs one second less to match the
    // millis below: -1 ms gives second -1 and millis 999, not second 0 and millis -1.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    const int millis = static_cast<int>((ms % 1000 + 1000) % 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // 0x1000000 is 16 to the power of 6, so the largest value, ffffff, just fills the six digits.
    const unsigned suffix = Random::below(0x1000000u);
    char text[80];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d-%06x", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis, suffix);
    return text;
}

std::optional<std::string> SpoolIntake::take(const SpoolWire::Header& header,
                                             const std::filesystem::path& file) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::string id = newJobId(now);
    const auto folder =
        jobDir_ / (id + "-" + std::to_string(duration_cast<milliseconds>(now.time_since_epoch()).count()));
    const std::string name = file.filename().string();
    // Cut from the front, so the name keeps its ending, by which a picture is told from a PDF.
    const auto target = folder / ("d0-" + (name.size() > 40 ? name.substr(name.size() - 40) : name));

    std::error_code error;
    if (!AppFolders::makePrivate(jobDir_) || !AppFolders::makePrivate(folder)) {
        Log::error("job " + id + ": cannot make the job's folder " + Log::escaped(folder.string()));
        return std::nullopt;
    }
    std::filesystem::rename(file, target, error);
    if (!error && !syncFolder(folder)) {
        // Not known to be on disk: give the document back and refuse the job.
        std::filesystem::rename(target, file, error);
        // The rename back has overwritten `error`, perhaps with success, so it is set again for
        // the branch below to refuse the job.
        error = std::make_error_code(std::errc::io_error);
    }
    if (error) {
        Log::error("job " + id + ": cannot file the document: " + error.message());
        std::filesystem::remove_all(folder, error);
        return std::nullopt;
    }
    Log::info("job " + id + ": from the printer " + queueName(header.route) + " (CUPS job " +
              Log::escaped(header.cupsJob) + ", " + std::to_string(header.size) + " B, " +
              std::to_string(header.copies) + (header.copies == 1 ? " copy" : " copies") +
              "): " + Log::escaped(header.title));
    return id;
}

} // namespace vantrel
