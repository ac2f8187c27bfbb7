/*
 * Builds one list of lines from the day's file and a live listener. start() opens a session; the
 * listener fills it on the logging thread, and loadedWith(), then flush(), empty it on the main
 * actor into `lines_` and report through `changed`. Queued work can keep a session alive after the
 * view has gone, so it checks `owner` first.
 */
#include "Screens/LiveLog.h"

#include "Discovery/LogTail.h"
#include "Runtime/MainActor.h"
#include "Runtime/Task.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

namespace vantrel {

// One start of the view: shared by the listener (any thread) and the main actor.
struct LiveLog::Session {
    LiveLog* owner = nullptr; // main actor only; none once stopped

    std::mutex lock;       // guards the four fields below
    bool buffering = true; // heard lines go into `early` until the file is merged
    std::vector<std::string> early;
    std::vector<std::string> pending; // heard after the switch, not yet flushed
    bool flushQueued = false;         // a flush of `pending` is on its way to the main actor
};

LiveLog::LiveLog(AppLog& log, Hooks hooks) : log_(log), hooks_(std::move(hooks)) {
    if (!hooks_.offMain)
        hooks_.offMain = [](std::function<void()> work) { Task::spawn(std::move(work)); };
    if (!hooks_.toMain)
        hooks_.toMain = [](std::function<void()> fn) { MainActor::tryPost(std::move(fn)); };
}

LiveLog::~LiveLog() {
    stop();
}

std::vector<std::string> LiveLog::readToday(const std::filesystem::path& file, const std::string& day) {
    std::vector<std::string> pieces;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return {};
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t from = 0;
        while (from < text.size()) {
            const std::size_t end = text.find('\n', from);
            if (end == std::string::npos)
                break; // a line still being written: it reaches the listener whole
            if (end > from)
                pieces.emplace_back(text, from, end - from);
            from = end + 1;
        }
    } catch (const std::exception&) {
        return {};
    }
    return LogTail::today(pieces, day);
}

void LiveLog::start() {
    if (session_)
        return;
    auto session = std::make_shared<Session>();
    session->owner = this;
    loaded_ = false;
    // One reading of the clock gives both the day and the file, so a start at midnight can't pair
    // one day's file with the other day's filter.
    const std::int64_t now = log_.nowMs();
    const std::string day = AppLog::timeStamp(now).substr(0, 10);
    const std::filesystem::path file = log_.fileFor(now);
    const auto toMain = hooks_.toMain;
    // Registered before the file is read: a line logged in between is then in the file, in `early`
    // or in both, and the merge drops the doubles. The closure holds the session and a copy of the
    // hook, not the view.
    listener_ = log_.addListener([session, toMain](const std::string& line) {
        {
            std::lock_guard guard(session->lock);
            if (session->buffering) {
                session->early.push_back(line);
                return;
            }
            session->pending.push_back(line);
            if (session->flushQueued)
                return;
            session->flushQueued = true;
        }
        // Posted after the lock is released: a `toMain` hook that runs its work at once would
        // enter flush(), which takes the same lock.
        toMain([session] {
            if (session->owner)
                session->owner->flush(session);
        });
    });
    session_ = session;
    hooks_.offMain([session, file, day, toMain] {
        auto kept = readToday(file, day);
        toMain([session, kept = std::move(kept)] {
            if (session->owner)
                session->owner->loadedWith(session, kept);
        });
    });
}

void LiveLog::stop() {
    if (!session_)
        return;
    log_.removeListener(listener_);
    // Ends this session only. A later start() makes a new one, so a post left over from before
    // can't add to the new list.
    session_->owner = nullptr;
    session_.reset();
}

void LiveLog::loadedWith(const std::shared_ptr<Session>& session, const std::vector<std::string>& kept) {
    std::vector<std::string> early;
    {
        // The switch and the taking of `early` share one lock, so a line heard at this moment
        // lands in `early` or in `pending`, never in neither.
        std::lock_guard guard(session->lock);
        session->buffering = false;
        early.swap(session->early);
    }
    auto merged = LogTail::merge(kept, early);
    // A burst heard while the file was read may run past the limit: the newest lines stay.
    const std::size_t skip = merged.size() > maxLines ? merged.size() - maxLines : 0;
    const std::size_t before = lines_.size();
    lines_.assign(std::make_move_iterator(merged.begin() + static_cast<std::ptrdiff_t>(skip)),
                  std::make_move_iterator(merged.end()));
    loaded_ = true;
    if (changed)
        changed(before, lines_.size());
}

void LiveLog::flush(const std::shared_ptr<Session>& session) {
    std::vector<std::string> batch;
    {
        std::lock_guard guard(session->lock);
        batch.swap(session->pending);
        // Cleared under the same lock as the swap; otherwise a line heard in between could sit in
        // `pending` until another came.
        session->flushQueued = false;
    }
    add(std::move(batch));
}

void LiveLog::add(std::vector<std::string> batch) {
    if (batch.empty())
        return;
    const std::size_t before = lines_.size();
    added_ += batch.size();
    std::size_t dropped = 0;
    for (auto& line : batch) {
        lines_.push_back(std::move(line));
        if (lines_.size() > maxLines) {
            lines_.erase(lines_.begin(), lines_.begin() + dropLines);
            dropped += dropLines;
        }
    }
    // A long batch can push out its own first lines, which `changed` must not count as old ones.
    // From 500 lines, a batch of 5000 trims once and leaves 4500: `dropped` is 1000, but only 500
    // were there before, so it reports 500 gone and 4500 added.
    const std::size_t droppedBefore = std::min(dropped, before);
    if (changed)
        changed(droppedBefore, lines_.size() - (before - droppedBefore));
}

} // namespace vantrel
