/*
 * Keeps the list of reachable printers fresh. The first watch token starts `refreshLoop`, which
 * runs `sweepNow` once and then, tick by tick, either `askKnown` or another sweep. Sweep results
 * enter through `found` and re-probe answers through `askKnown`; both update `net_` and `misses_`
 * under the lock, then release it before calling the book and the callbacks. Only `askKnown`
 * removes printers. The flags `sweepingNow_` and `asking_` make overlapping calls return at once
 * instead of waiting.
 */
#include "Discovery/PrinterDirectory.h"

#include "Base/Ascii.h"
#include "Runtime/CancellationError.h"
#include "Runtime/TaskGroup.h"

#include <utility>

namespace vantrel {

// The constructor is private, which rules out make_shared. The object must be owned by a
// shared_ptr, because the loop, the tokens and the sweep callback all rely on weak_from_this.
std::shared_ptr<PrinterDirectory>
PrinterDirectory::make(std::shared_ptr<PrinterBook> book, Probe probe, Sweep sweep,
                       std::function<std::string()> chosen, std::function<std::vector<std::string>()> cable,
                       std::function<std::string(const std::string&)> fallbackName) {
    return std::shared_ptr<PrinterDirectory>(new PrinterDirectory(std::move(book), std::move(probe),
                                                                  std::move(sweep), std::move(chosen),
                                                                  std::move(cable), std::move(fallbackName)));
}

PrinterDirectory::PrinterDirectory(std::shared_ptr<PrinterBook> book, Probe probe, Sweep sweep,
                                   std::function<std::string()> chosen,
                                   std::function<std::vector<std::string>()> cable,
                                   std::function<std::string(const std::string&)> fallbackName)
    : probe_(std::move(probe)), sweepAll_(std::move(sweep)), book_(std::move(book)),
      chosen_(std::move(chosen)), cable_(std::move(cable)), fallbackName_(std::move(fallbackName)) {}

PrinterDirectory::~PrinterDirectory() {
    // Tokens may outlive the directory; its loop has nothing left to do.
    if (loop_)
        loop_->cancel();
}

// Only the step from 0 to 1 watchers starts a loop; later tokens share it. The handle is stored
// under the lock, so `unwatch` cannot see the count without the loop that belongs to it.
std::unique_ptr<PrinterDirectory::Watch> PrinterDirectory::watch() {
    {
        std::lock_guard guard(lock_);
        if (++watchers_ == 1) {
            ticks_ = 0;
            loop_ = Task::spawn([weak = weak_from_this(), tick = tickMs] { refreshLoop(weak, tick); });
        }
    }
    return std::unique_ptr<Watch>(new Watch(weak_from_this()));
}

// Runs both on an explicit stop and from the destructor. `done_` lets only the first call through;
// otherwise one token would be counted down twice and could stop the loop under another view.
void PrinterDirectory::Watch::stop() {
    {
        std::lock_guard guard(lock_);
        if (done_)
            return;
        done_ = true;
    }
    if (auto d = d_.lock())
        d->unwatch();
}

void PrinterDirectory::unwatch() {
    std::optional<TaskHandle<void>> loop;
    {
        std::lock_guard guard(lock_);
        if (watchers_ > 0)
            --watchers_;
        // Moves the handle out, so the cancel below runs without the lock and a later `watch` can
        // start a new loop. With two tokens, the first stop goes from 2 to 1 and leaves the loop
        // running.
        if (watchers_ == 0)
            loop = std::exchange(loop_, std::nullopt);
    }
    if (loop)
        loop->cancel();
}

// Static and given a weak pointer so that the loop does not keep the directory alive. It has no
// break: a CancellationError is what ends it quietly.
void PrinterDirectory::refreshLoop(const std::weak_ptr<PrinterDirectory>& weak, std::int64_t tickMs) {
    try {
        if (auto d = weak.lock())
            d->sweepNow();
        for (;;) {
            Task::sleep(tickMs);
            // Locked again after each sleep and let go at the end of the tick; holding it across
            // the sleep would delay the destructor, which is what cancels the loop.
            auto d = weak.lock();
            if (!d)
                continue;
            int ticks = 0;
            {
                std::lock_guard guard(d->lock_);
                ticks = ++d->ticks_;
            }
            // Ticks 1 to 14 re-probe and tick 15 sweeps; at the default 2,000 ms that is 30 s
            // after the last sweep ended, plus the time the re-probes take.
            if (ticks % sweepEvery == 0)
                d->sweepNow();
            else
                d->askKnown();
        }
    } catch (const CancellationError&) {
    }
}

void PrinterDirectory::sweepNow() {
    {
        std::lock_guard guard(lock_);
        if (sweepingNow_)
            return;
        sweepingNow_ = true;
    }
    // Announces the start of the sweep, so a listener that reads `sweeping` sees true here and,
    // without another sweep, false after the second call.
    if (changed)
        changed();
    // Whatever the sweep throws must stop here, or `sweepingNow_` would stay set and block further
    // sweeps and re-probes.
    try {
        sweepAll_([weak = weak_from_this()](const BoardInfo& record) {
            if (auto d = weak.lock())
                d->found(record);
        });
    } catch (...) {
        // A sweep reports no errors; whatever it found has been taken in.
    }
    {
        std::lock_guard guard(lock_);
        sweepingNow_ = false;
        // A sweep started from outside the loop also restarts the count, so the next periodic one
        // is a full 15 ticks away.
        ticks_ = 0;
    }
    if (changed)
        changed();
}

void PrinterDirectory::askKnown() {
    std::vector<BoardInfo> listed;
    {
        std::lock_guard guard(lock_);
        if (sweepingNow_ || asking_)
            return;
        asking_ = true;
        // Copies the records so that the probes can run without the lock. `found` may change
        // `net_` meanwhile.
        for (const auto& [serial, record] : net_)
            listed.push_back(record);
    }

    std::map<std::string, std::optional<BoardInfo>> answers;
    bool cancelled = false;
    try {
        TaskGroup<std::pair<std::string, std::optional<BoardInfo>>> group;
        // The probe goes to the stored address, but its answer is filed under the serial that was
        // expected there.
        for (const BoardInfo& record : listed)
            group.add([this, key = asciiUpper(record.serial), ip = record.ip] {
                return std::pair(key, probe_(ip));
            });
        for (;;) {
            // The inner try sits inside the loop so that one failed probe costs only its own
            // answer and the rest are still collected.
            try {
                auto answer = group.next();
                if (!answer)
                    break;
                answers[answer->first] = std::move(answer->second);
            } catch (const std::exception&) {
                // That probe failed: no answer.
            }
        }
    } catch (const std::exception&) {
        cancelled = true; // no thread for the probes: this pass says nothing
    }
    // Asked before misses are counted, since a cancelled pass leaves printers without answers
    // through no fault of theirs. Answers that did arrive are still used.
    cancelled = cancelled || Task::isCancelled();

    std::vector<BoardInfo> fresh;
    bool dirty = false;
    {
        std::lock_guard guard(lock_);
        for (const BoardInfo& record : listed) {
            const std::string key = asciiUpper(record.serial);
            auto it = answers.find(key);
            const std::optional<BoardInfo>* answer = it == answers.end() ? nullptr : &it->second;
            // The serial must match too: if another printer now answers at this address, the
            // expected one counts as missed.
            if (answer && *answer && asciiUpper((*answer)->serial) == key) {
                auto stored = net_.find(key);
                if (stored == net_.end() || stored->second != **answer)
                    dirty = true;
                net_[key] = **answer;
                misses_[key] = 0;
                fresh.push_back(**answer);
            } else if (!cancelled) {
                // A missing counter starts at 0, so misses 1 and 2 are stored and the third drops
                // the printer. Any good answer sets it back to 0.
                const int count = misses_[key] + 1;
                if (count < dropAfter) {
                    misses_[key] = count;
                } else {
                    net_.erase(key);
                    misses_.erase(key);
                    dirty = true;
                }
            }
        }
        asking_ = false;
    }
    // Each answer is a sighting for the book and for `seen`, even when the record is unchanged;
    // `changed` is called at most once, after the whole pass.
    for (const BoardInfo& record : fresh) {
        remember(record);
        if (seen)
            seen(record);
    }
    if (dirty && changed)
        changed();
}

// Unlike a re-probe, this calls `changed` for every accepted record, even one equal to the stored
// record. It also clears the misses, so a printer close to being dropped starts over.
void PrinterDirectory::found(const BoardInfo& record) {
    if (!record.looksLikeVantrel() || record.viaRemote)
        return;
    {
        std::lock_guard guard(lock_);
        const std::string key = asciiUpper(record.serial);
        net_[key] = record;
        misses_[key] = 0;
    }
    remember(record);
    if (seen)
        seen(record);
    if (changed)
        changed();
}

// Works without a book. The book applies its own rules, so a printer whose serial is not 12
// characters long can be listed in `net_` yet not remembered.
void PrinterDirectory::remember(const BoardInfo& record) {
    if (book_)
        book_->remember(record.serial, record.ip, record.host, record.name);
}

std::optional<BoardInfo> PrinterDirectory::net(const std::string& serial) const {
    std::lock_guard guard(lock_);
    auto it = net_.find(asciiUpper(serial));
    if (it == net_.end())
        return std::nullopt;
    return it->second;
}

// True during a full sweep only; a re-probe pass does not show here.
bool PrinterDirectory::sweeping() const {
    std::lock_guard guard(lock_);
    return sweepingNow_;
}

} // namespace vantrel
