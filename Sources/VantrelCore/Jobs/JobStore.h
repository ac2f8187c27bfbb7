// Every job the app knows, in memory and in a persistent history file, so that the
// job list survives a restart and unfinished jobs go on printing.
//
// The history file is an append log, one compact JSON object per line (keys in
// code-point order, the same bytes Python's `json.dumps(sort_keys=True,
// separators=(",", ":"), ensure_ascii=False)` writes): every stored change appends
// the job's whole state; reading keeps the last line of each job. From time to time
// the file is rewritten with one line per job (compaction): a temporary file beside
// it is written and synced, then renamed over it and the folder synced, so a crash
// at any point leaves either the old or the new history whole; a compaction that fails
// removes its temporary file, and so does the next opening after a crash. A torn last
// line is skipped on reading and never costs the lines before it; an append that fails
// (a full disk) cuts the file back to its old length, so nothing half-written stays.
// A claimed job's line is synced to disk before `claim` returns, a settled one before
// `settle` returns. A job that opening finds unfinished although the printer confirmed
// every one of its pages is recorded printed (without its document) and not resumed.
//
// Threads: any thread may call the store; one mutex guards it and is held for each
// operation, appends included (one short write). The compaction that `prune()`
// starts writes on a thread of its own and takes the lock again only to add the
// lines appended meanwhile and rename, so the caller's thread never waits on the
// rewrite. Lock order: the store, then a record.
//
// Paths read back from the file are outside input: a job's document is resumed
// only when each of its files lies inside that job's own folder (beside the history
// file) or under one of `documentRoots`.
#pragma once

#include "Base/Error.h"
#include "Jobs/JobRecord.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantrel {

// A job's document or record could not be stored (a full disk, a folder that cannot be
// written): the job was not taken.
VANTREL_ERROR(StoreError);

class JobStore {
public:
    using LineReader = std::function<void(const std::filesystem::path& file,
                                          const std::function<void(std::string_view)>& line)>;

    struct Options {
        // Absent: the store works in memory only.
        std::optional<std::filesystem::path> file;
        std::int64_t maxHistory = 200; // finished jobs a compaction keeps
        std::int64_t keepDays = 3;     // days a finished job stays
        // Wall-clock milliseconds; by default the installed clock's.
        std::function<std::int64_t()> now;
        // By default `readFileLines`.
        LineReader readLines;
        bool resume = true; // put unfinished jobs back in the queue at opening
        // Folders whose files any job's document may use (the incoming and picked folders).
        std::vector<std::filesystem::path> documentRoots;
    };

    explicit JobStore(Options options);
    ~JobStore();
    JobStore(const JobStore&) = delete;
    JobStore& operator=(const JobStore&) = delete;

    std::int64_t maxHistory() const { return options_.maxHistory; }
    std::int64_t keepDays() const { return options_.keepDays; }
    // False when reading the file failed at opening: then nothing rewrites it this run.
    bool intact() const;

    // The jobs opening put back in the queue, in history order; a second call gives none.
    std::vector<std::shared_ptr<JobRecord>> resumed();
    // Stores the record under its id (a new id goes last) and appends its line.
    void update(const std::shared_ptr<JobRecord>& job);
    // The same with the record's line as the caller read it (`line(*job)`), for a record
    // that another thread may change while it is stored.
    void update(const std::shared_ptr<JobRecord>& job, const std::string& text);
    // `update` with the line synced to disk before it returns (a job's end, before its
    // documents go); false, logged, when the line could not be written and synced.
    bool settle(const std::shared_ptr<JobRecord>& job, const std::string& text);
    // Stores a job the app has just taken, its line synced to disk: false, and nothing
    // changes, when the id belongs to another record that is not finished. Throws
    // StoreError, and nothing changes, when the line cannot be written and synced.
    bool claim(const std::shared_ptr<JobRecord>& job);
    // Removes the old jobs, starts a compaction when any went, and returns them in
    // history order (the app deletes their documents).
    std::vector<std::shared_ptr<JobRecord>> prune();
    // Newest first by creation time; equal times keep their history order.
    std::vector<std::shared_ptr<JobRecord>> all() const;
    std::shared_ptr<JobRecord> get(const std::string& id) const;
    // Waits until a compaction started by `prune()` has ended.
    void waitForCompaction();

    // Whether `path` lies inside `jobsFolder/jobId` or one of `roots`, after
    // resolving links (so ".." and symbolic links cannot lead outside).
    static bool ownsFile(const std::filesystem::path& jobsFolder, std::string_view jobId,
                         const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

    // Reads the file as UTF-8 (ill-formed bytes become U+FFFD), splits it at every LF
    // and hands each line over; nothing after the last LF is no line. Throws
    // TransportError, handing nothing over, when the file cannot be read.
    static void readFileLines(const std::filesystem::path& file,
                              const std::function<void(std::string_view)>& line);
    static Json toJson(const JobRecord& job);
    // Nothing without an "id", "created" or "state" that holds.
    static std::shared_ptr<JobRecord> fromJson(const Json& json);
    // The record's compact line without its LF; "{}" when it cannot be written.
    static std::string line(const JobRecord& job);

private:
    void open();
    std::vector<std::shared_ptr<JobRecord>> removeOldLocked();
    void storeLocked(const std::shared_ptr<JobRecord>& job);
    // Appends the line, or logs why it could not be (a failed write leaves no trace).
    void appendLocked(const JobRecord& job);
    void appendLocked(const std::string& text);
    // Appends the line and, with `sync`, waits until it is on disk; throws TransportError,
    // having cut the file back to its old length, when that fails.
    void appendOrThrowLocked(const std::string& text, bool sync);
    // Rebuilds memory from what a compaction keeps and returns the new file's text.
    std::string compactMemoryLocked();
    void compactNowLocked();
    bool documentUsable(const JobRecord& job, const JobDoc& doc) const;

    Options options_;
    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<JobRecord>> jobs_;
    std::vector<std::string> order_;
    bool intact_ = true;
    std::vector<std::shared_ptr<JobRecord>> toResume_;
    // While a background compaction runs: the lines appended since its snapshot.
    std::optional<std::vector<std::string>> appendedSinceSnapshot_;
    std::condition_variable compactionEnded_;
    std::thread compactor_;
};

} // namespace vantrel
