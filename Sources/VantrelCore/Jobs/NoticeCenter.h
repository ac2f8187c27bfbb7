// The notices the user sees in the bell panel and the tray icon counts: a job
// printed, a job failed, a printer needs a person, another computer joined a
// printer shared from here. Derived from job changes by comparing each job with
// what was heard last; resolved when the cause has gone; at most `keep`; in memory
// only.
//
// Threads: any thread. The centre's lock guards the list; `watching` is called
// before it is taken, `now`, `printerName` and the records' accessors while it is
// held (so none may call back into the centre), and `changed` after it is released.
// Lock order: the centre, then a job record.
#pragma once

#include "Jobs/JobRecord.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantrel {

struct BoardInfo;

enum class NoticeKind { printed, failed, needsHand, remoteJoined };
enum class NoticeState { none, open, resolved };

struct Notice {
    std::int64_t id = 0; // 1, 2, 3 ... in the order of creation
    std::int64_t at = 0; // wall-clock milliseconds
    NoticeKind kind = NoticeKind::printed;
    std::string jobId;       // empty for remoteJoined
    std::string jobName;     // for remoteJoined: the device that joined
    std::string serial;      // upper case
    std::string printerName; // when the notice was made
    // failed: the job's message key; needsHand: the "state." key; remoteJoined: for how long.
    std::string key;
    bool partial = false; // a printed notice of a job that printed only some pages
    bool seen = false;
    bool read = false;
    NoticeState state = NoticeState::none;
    std::optional<std::int64_t> resolvedAt;

    bool operator==(const Notice&) const = default;
};

class NoticeCenter {
public:
    static constexpr std::size_t keep = 50;

    explicit NoticeCenter(std::function<std::string(const std::string& serial)> printerName);

    // Set once at start-up, before other threads use the centre.
    std::function<void()> changed;
    std::function<bool(const std::string& serial)> watching;
    std::function<std::int64_t()> now; // wall-clock milliseconds

    std::vector<Notice> all() const; // newest first
    std::int64_t unseen() const;
    std::int64_t unread() const;
    void markAllSeen();
    void markRead(std::int64_t id);
    void markAllRead();
    void remove(std::int64_t id);
    // Removes every notice that is not open.
    void clear();

    // paper, jam, cover, toner and service need a person at the printer.
    static bool needsHand(const std::string& stateKey);

    // All jobs after a change: each job whose signature changed goes through `onJob`.
    // A job first heard in a final state raises nothing.
    void onJobs(const std::vector<std::shared_ptr<JobRecord>>& jobs);
    void onJob(const JobRecord& job);
    void onRemoteJoined(const std::string& serial, const std::string& deviceName,
                        const std::string& forHowLong);
    // Resolves the printer's needs-hand notices once it reports nothing that needs a person.
    void onBoard(const BoardInfo& board);

private:
    static std::string signature(const JobRecord& job);
    Notice& addLocked(NoticeKind kind, const std::string& jobId, const std::string& jobName,
                      const std::string& serial, const std::string& printerSerial, std::string key,
                      bool partial, NoticeState state, bool watched);
    bool resolveLocked(NoticeKind kind, const std::string& jobId, const std::string& serial);
    void trimLocked();
    void notify() const;

    const std::function<std::string(const std::string&)> printerName_;
    mutable std::mutex lock_;
    std::vector<Notice> all_;
    std::set<std::string> alive_;
    std::map<std::string, std::string> heard_;
    std::int64_t next_ = 0;
};

} // namespace vantrel
