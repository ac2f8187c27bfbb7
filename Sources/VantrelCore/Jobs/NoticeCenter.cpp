/*
 * Turns job changes, board reports and remote joins into a newest-first list of notices. A job
 * list enters through `onJobs`, which drops the jobs that say nothing new and passes the rest to
 * `onJob`; there the job's state decides whether `addLocked` adds a notice or `resolveLocked`
 * closes open ones. `heard_` holds the last signature of each job and `alive_` the ids heard
 * unfinished, so a job's end is announced once. Methods ending in `Locked` expect the caller to
 * hold `lock_`. Mutators note whether anything changed and call `notify` after their lock scope
 * has closed.
 */
#include "Jobs/NoticeCenter.h"

#include "Base/Ascii.h"
#include "Runtime/Clock.h"
#include "Status/BoardInfo.h"
#include "Status/MachineState.h"

#include <algorithm>
#include <utility>

namespace vantrel {

// `now` is called without a check, so whoever replaces it must supply a callable; `changed`,
// `watching` and `printerName_` may stay empty.
NoticeCenter::NoticeCenter(std::function<std::string(const std::string&)> printerName)
    : now([] { return Clock::current()->wallMs(); }), printerName_(std::move(printerName)) {}

std::vector<Notice> NoticeCenter::all() const {
    std::lock_guard guard(lock_);
    return all_;
}

std::int64_t NoticeCenter::unseen() const {
    std::lock_guard guard(lock_);
    return std::count_if(all_.begin(), all_.end(), [](const Notice& n) { return !n.seen; });
}

std::int64_t NoticeCenter::unread() const {
    std::lock_guard guard(lock_);
    return std::count_if(all_.begin(), all_.end(), [](const Notice& n) { return !n.read; });
}

// Call this without `lock_`: the mutex is not recursive, so a `changed` handler that reads `all()`
// or a count would otherwise deadlock.
void NoticeCenter::notify() const {
    if (changed) {
        changed();
    }
}

// Marks seen but leaves `read` alone. The reverse never happens: wherever a notice becomes read it
// becomes seen too, so `unread()` is never below `unseen()`.
void NoticeCenter::markAllSeen() {
    bool any = false;
    {
        std::lock_guard guard(lock_);
        for (auto& n : all_) {
            any |= !n.seen;
            n.seen = true;
        }
    }
    if (any) {
        notify();
    }
}

void NoticeCenter::markRead(std::int64_t id) {
    bool any = false;
    {
        std::lock_guard guard(lock_);
        auto it = std::find_if(all_.begin(), all_.end(), [&](const Notice& n) { return n.id == id; });
        if (it != all_.end() && !it->read) {
            it->read = true;
            it->seen = true;
            any = true;
        }
    }
    if (any) {
        notify();
    }
}

void NoticeCenter::markAllRead() {
    bool any = false;
    {
        std::lock_guard guard(lock_);
        for (auto& n : all_) {
            if (!n.read) {
                n.read = true;
                n.seen = true;
                any = true;
            }
        }
    }
    if (any) {
        notify();
    }
}

// Removing an open needs-hand notice does not silence its cause: `onJob` looks for duplicates in
// the list only, so the job's next change in the same state adds a new one.
void NoticeCenter::remove(std::int64_t id) {
    bool any = false;
    {
        std::lock_guard guard(lock_);
        any = std::erase_if(all_, [&](const Notice& n) { return n.id == id; }) > 0;
    }
    if (any) {
        notify();
    }
}

void NoticeCenter::clear() {
    bool any = false;
    {
        std::lock_guard guard(lock_);
        any = std::erase_if(all_, [](const Notice& n) { return n.state != NoticeState::open; }) > 0;
    }
    if (any) {
        notify();
    }
}

bool NoticeCenter::needsHand(const std::string& key) {
    return key == "state.paper" || key == "state.jam" || key == "state.door" || key == "state.toner" ||
           key == "state.service";
}

// The page count is part of the signature, so going from 3 to 4 pages alone sends the job through
// `onJob` again; `onJob` must therefore stand repeated calls for one state.
std::string NoticeCenter::signature(const JobRecord& job) {
    return std::string(toString(job.state())) + "|" + job.stateKey() + "|" + job.messageKey() + "|" +
           job.printerSerial() + "|" + std::to_string(job.pagesPrinted());
}

// Expects the complete job list. `fresh` replaces `heard_`, which forgets ids that are absent, so
// a job left out once counts as first heard when it returns.
void NoticeCenter::onJobs(const std::vector<std::shared_ptr<JobRecord>>& jobs) {
    std::vector<std::shared_ptr<JobRecord>> kept;
    {
        std::lock_guard guard(lock_);
        std::map<std::string, std::string> fresh;
        for (const auto& job : jobs) {
            auto sig = signature(*job);
            auto before = heard_.find(job->id());
            fresh[job->id()] = sig;
            // A known job is skipped when its signature is the same, an unknown one when it is
            // already finished.
            if (before != heard_.end() ? before->second == sig : job->isTerminal()) {
                continue;
            }
            kept.push_back(job);
        }
        heard_ = std::move(fresh);
    }
    // `onJob` takes `lock_` itself, so it can run only after the block above has released it.
    for (const auto& job : kept) {
        onJob(*job);
    }
}

void NoticeCenter::onJob(const JobRecord& job) {
    auto serial = asciiUpper(job.printerSerial());
    auto stateKey = job.stateKey();
    auto state = job.state();
    auto messageKey = job.messageKey();
    bool watched = watching ? watching(serial) : false;

    bool changedList = false;
    {
        std::lock_guard guard(lock_);
        auto add = [&](NoticeKind kind, std::string key, bool partial, NoticeState noticeState) {
            // The upper-case serial is stored for matching, while the name lookup gets the serial
            // as the record spells it.
            addLocked(kind, job.id(), job.name(), serial, job.printerSerial(), std::move(key), partial,
                      noticeState, watched);
            changedList = true;
        };
        if (job.isTerminal()) {
            // Matched by printer, not by job: a finished print closes the notices that other jobs
            // raised there too.
            if (state == JobState::printed && !serial.empty()) {
                changedList |= resolveLocked(NoticeKind::needsHand, {}, serial);
            }
            if (messageKey == "job.dismissed") {
                changedList |= resolveLocked(NoticeKind::failed, job.id(), {});
            }
            // `erase` returns 1 only for a job heard unfinished before, and only the first time,
            // so a repeated final state adds no second notice.
            if (alive_.erase(job.id()) > 0) {
                if (state == JobState::printed) {
                    add(NoticeKind::printed, {}, false, NoticeState::none);
                } else if (state == JobState::failed && messageKey == "job.partial") {
                    add(NoticeKind::printed, {}, true, NoticeState::none);
                } else if (state == JobState::failed) {
                    add(NoticeKind::failed, messageKey.empty() ? "job.failed" : messageKey, false,
                        NoticeState::open);
                }
            }
        } else {
            alive_.insert(job.id());
            // A job that is unfinished again under the same id makes its earlier failure notice
            // obsolete.
            changedList |= resolveLocked(NoticeKind::failed, job.id(), {});
            if (needsHand(stateKey) && !serial.empty()) {
                // One open notice per printer and key: two jobs waiting for paper at the same
                // printer give one notice, while a jam there adds another.
                bool already = std::any_of(all_.begin(), all_.end(), [&](const Notice& n) {
                    return n.kind == NoticeKind::needsHand && n.state == NoticeState::open &&
                           n.serial == serial && n.key == stateKey;
                });
                if (!already) {
                    add(NoticeKind::needsHand, stateKey, false, NoticeState::open);
                }
            } else if (state == JobState::printing && !serial.empty()) {
                changedList |= resolveLocked(NoticeKind::needsHand, {}, serial);
            }
        }
    }
    if (changedList) {
        notify();
    }
}

void NoticeCenter::onRemoteJoined(const std::string& serial, const std::string& deviceName,
                                  const std::string& forHowLong) {
    auto upper = asciiUpper(serial);
    {
        std::lock_guard guard(lock_);
        addLocked(NoticeKind::remoteJoined, {}, deviceName, upper, upper, forHowLong, false,
                  NoticeState::none, false);
    }
    notify();
}

void NoticeCenter::onBoard(const BoardInfo& board) {
    if (board.updating()) {
        return;
    }
    auto fault = machineFaultFromRaw(static_cast<std::int64_t>(board.machineFault));
    // Warm-up passes without a person, so it resolves like no fault; a raw value that yields no
    // fault does as well.
    if (fault && *fault != MachineFault::none && *fault != MachineFault::warmup) {
        return;
    }
    bool resolved = false;
    {
        std::lock_guard guard(lock_);
        resolved = resolveLocked(NoticeKind::needsHand, {}, asciiUpper(board.serial));
    }
    if (resolved) {
        notify();
    }
}

Notice& NoticeCenter::addLocked(NoticeKind kind, const std::string& jobId, const std::string& jobName,
                                const std::string& serial, const std::string& printerSerial, std::string key,
                                bool partial, NoticeState state, bool watched) {
    Notice notice;
    // Ids come from a counter that never goes back, so a removed notice's id is not reused.
    notice.id = ++next_;
    notice.at = now();
    notice.kind = kind;
    notice.jobId = jobId;
    notice.jobName = jobName;
    notice.serial = serial;
    notice.printerName = printerName_ ? printerName_(printerSerial) : std::string();
    notice.key = std::move(key);
    notice.partial = partial;
    notice.seen = watched;
    notice.read = watched;
    notice.state = state;
    all_.insert(all_.begin(), std::move(notice));
    trimLocked();
    return all_.front();
}

bool NoticeCenter::resolveLocked(NoticeKind kind, const std::string& jobId, const std::string& serial) {
    auto at = now();
    bool any = false;
    for (auto& n : all_) {
        // Failures match by job and other kinds by serial; the argument that is not used is
        // ignored, which is why callers pass `{}` for it.
        bool match = kind == NoticeKind::failed ? n.jobId == jobId : n.serial == serial;
        if (n.state == NoticeState::open && n.kind == kind && match) {
            n.state = NoticeState::resolved;
            n.resolvedAt = at;
            n.read = true;
            n.seen = true;
            any = true;
        }
    }
    return any;
}

void NoticeCenter::trimLocked() {
    while (all_.size() > keep) {
        // Searches from the oldest end for a notice that is not open, so open ones go only when
        // nothing else is left.
        auto last = std::find_if(all_.rbegin(), all_.rend(),
                                 [](const Notice& n) { return n.state != NoticeState::open; });
        if (last != all_.rend()) {
            // A reverse iterator's `base()` lies one element further on: for index 40 it gives 41,
            // and `std::next` first brings it back to 40.
            all_.erase(std::next(last).base());
        } else {
            all_.pop_back();
        }
    }
}

} // namespace vantrel
