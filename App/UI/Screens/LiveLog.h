// The lines of the live log view, without Qt: the lines of today's log file first, then every line the
// app logs from then on, each once and in the order it was logged.
//
// `start()` registers a listener with the app's log writer and then reads today's file away from the
// main actor. Until that read is back, heard lines are kept aside; then the file's lines of today (at
// most the last 500, `LogTail::today`) are shown followed by each kept line the file does not already
// hold (`LogTail::merge`). From then on heard lines gather under one lock and reach the main actor one
// batch per post: a listener queues a flush only when none is queued yet, so a burst of lines costs one
// post, and the flush runs after the switch-over, so live lines always land after the merged ones.
// Lines heard after the switch are appended even when equal to an earlier line.
//
// Limits: at most `maxLines`; when a line makes it `maxLines + 1`, the oldest `dropLines` go at once
// (5001 lines leave 4001), so trimming is rare.
//
// Threads: the listener runs on whatever thread logs and touches only its session under the session's
// lock; everything else, `lines()` and `changed` included, is main actor only. `stop()` (also on
// destruction) removes the listener; a line the writer had already taken the listener for may still
// arrive, and its flush finds no view and does nothing. The log writer must outlive this object.
#pragma once

#include "Driver/AppLog.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class LiveLog {
public:
    static constexpr std::size_t maxLines = 5000;
    static constexpr std::size_t dropLines = 1000;

    struct Hooks {
        // Runs `work` away from the main actor (a task of its own when empty).
        std::function<void(std::function<void()> work)> offMain;
        // Queues `fn` on the main actor (`MainActor::post` when empty).
        std::function<void(std::function<void()> fn)> toMain;
    };

    explicit LiveLog(AppLog& log, Hooks hooks = {});
    ~LiveLog();
    LiveLog(const LiveLog&) = delete;
    LiveLog& operator=(const LiveLog&) = delete;

    // Listens and loads today's file; nothing while already listening.
    void start();
    // Stops listening; the lines stay.
    void stop();
    bool listening() const { return session_ != nullptr; }
    // Today's file has been read and merged since the last start.
    bool loaded() const { return loaded_; }

    const std::deque<std::string>& lines() const { return lines_; }
    // Lines heard live and added since this object was made (the merged start not counted).
    std::uint64_t added() const { return added_; }

    // After every change on the main actor: the `dropped` oldest lines went, then the last `added`
    // lines of `lines()` came.
    std::function<void(std::size_t dropped, std::size_t added)> changed;

    // Today's file's lines as the view loads them: split at line feeds, empty pieces dropped, an
    // unfinished last piece (a line being written: it reaches the listener) dropped too; then
    // `LogTail::today`. A missing or unreadable file gives none.
    static std::vector<std::string> readToday(const std::filesystem::path& file, const std::string& day);

private:
    struct Session;

    void loadedWith(const std::shared_ptr<Session>& session, const std::vector<std::string>& kept);
    void flush(const std::shared_ptr<Session>& session);
    void add(std::vector<std::string> batch);

    AppLog& log_;
    Hooks hooks_;
    std::shared_ptr<Session> session_;
    std::uint64_t listener_ = 0;
    bool loaded_ = false;
    std::uint64_t added_ = 0;
    std::deque<std::string> lines_;
};

} // namespace vantrel
