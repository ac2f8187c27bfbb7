/*
 * Turns each message into a stamped line, appends it to the file of its local day and then hands
 * it to the listeners. install routes the process's Log sink into write, so logging anywhere ends
 * up here. The clock is read once per line, so the stamp and the file name agree even at midnight.
 * removeOld works on the folder alone and does not take the lock.
 */
#include "Driver/AppLog.h"

#include "Base/Log.h"
#include "Driver/AppFolders.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vantrel {

namespace {

std::tm localDate(std::int64_t wallMs) {
    // Rounds down, also before 1970: -1 ms gives (-1 - 999) / 1000 = -1, where plain division
    // would give second 0.
    std::time_t seconds = static_cast<std::time_t>(wallMs >= 0 ? wallMs / 1000 : (wallMs - 999) / 1000);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return parts;
}

void append(const std::filesystem::path& file, const std::string& text) {
    // O_APPEND puts each write at the file's current end, and O_NOFOLLOW makes the open fail when
    // the name is a symbolic link.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so the loop goes on from the bytes already
        // written; an error other than an interruption drops the rest.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace

AppLog::AppLog(std::filesystem::path folder, std::shared_ptr<Clock> clock)
    : folder_(std::move(folder)), clock_(std::move(clock)) {
    AppFolders::makePrivate(folder_);
}

std::int64_t AppLog::nowMs() const {
    return (clock_ ? clock_ : Clock::current())->wallMs();
}

std::filesystem::path AppLog::fileFor(std::int64_t wallMs) const {
    const std::tm d = localDate(wallMs);
    return folder_ / fmt::format("vantrel-{:04}{:02}{:02}.log", d.tm_year + 1900, d.tm_mon + 1, d.tm_mday);
}

std::string AppLog::timeStamp(std::int64_t wallMs) {
    const std::tm d = localDate(wallMs);
    // Keeps the remainder within 0 to 999 for negative times: -1 gives (-1 + 1000) % 1000 = 999,
    // which matches the second that localDate rounds down to.
    const std::int64_t millis = ((wallMs % 1000) + 1000) % 1000;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", d.tm_year + 1900, d.tm_mon + 1, d.tm_mday,
                       d.tm_hour, d.tm_min, d.tm_sec, millis);
}

void AppLog::write(char level, const std::string& message) {
    // Listeners are called from this copy, so one may add or remove listeners without a deadlock.
    // One removed after the copy is made can still get this line.
    std::vector<Listener> snapshot;
    std::string line;
    {
        std::lock_guard guard(lock_);
        // Read under the lock, so lines from several threads stand in the file in the order in
        // which their times were taken.
        const std::int64_t now = nowMs();
        line = timeStamp(now) + " " + level + " " + message;
        append(fileFor(now), line + "\n");
        for (const auto& [id, listener] : listeners_)
            snapshot.push_back(listener);
    }
    for (const auto& listener : snapshot)
        listener(line);
}

void AppLog::install() {
    Log::setSink([this](char level, const std::string& message) { write(level, message); });
}

std::uint64_t AppLog::addListener(Listener listener) {
    std::lock_guard guard(lock_);
    // Ids count up from 1 and are not used again after a removal, so an old id cannot remove a
    // newer listener.
    const std::uint64_t id = nextId_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void AppLog::removeListener(std::uint64_t id) {
    std::lock_guard guard(lock_);
    listeners_.erase(id);
}

std::size_t AppLog::listenerCount() const {
    std::lock_guard guard(lock_);
    return listeners_.size();
}

void AppLog::removeOld() const {
    namespace fs = std::filesystem;
    const std::int64_t cutoff = nowMs() - keepMs;
    std::error_code error;
    fs::directory_iterator entries(folder_, error);
    if (error)
        return;
    for (const auto& entry : entries) {
        struct stat info {};
        // lstat gives a link's own date, not its target's; a folder is likewise judged by its own
        // date, not by the files in it.
        if (::lstat(entry.path().c_str(), &info) != 0)
            continue;
        const std::int64_t modified =
            std::int64_t{info.st_mtim.tv_sec} * 1000 + info.st_mtim.tv_nsec / 1000000;
        // A removal that fails is passed over, and the loop goes on with the next entry.
        if (modified < cutoff)
            fs::remove_all(entry.path(), error);
    }
}

} // namespace vantrel
