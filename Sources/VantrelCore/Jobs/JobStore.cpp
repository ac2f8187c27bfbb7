/*
 * Keeps job records in memory and mirrors them to a history file to which each change is appended
 * as one JSON line. Opening replays the lines, so the last one for an id wins, then settles the
 * jobs that had not ended. Compaction rewrites the file through a temporary beside it and a
 * rename; prune() does this on a thread while appends go on, and collects their lines in
 * appendedSinceSnapshot_ to carry them over. lock_ guards the maps, the file and that list, and
 * methods ending in Locked expect it held.
 */
#include "Jobs/JobStore.h"

#include "Base/Error.h"
#include "Base/FolderSync.h"
#include "Base/Log.h"
#include "Base/PrivateFolders.h"
#include "Base/Utf8.h"
#include "Runtime/Clock.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t dayMs = 86'400'000;

// Callers pass errno directly, before any other call can change it.
std::string failure(const std::string& what, const fs::path& path, int error) {
    return what + " " + path.string() + ": " + std::strerror(error);
}

// An open descriptor that closes itself.
class Fd {
public:
    // A negative descriptor from a failed open may be held: the caller checks get(), and the
    // destructor skips it.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor twice.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Creates the folder and its missing parents, each 0700.
void makeFolders(const fs::path& folder) {
    // Receives the folder that could not be made, so the message can name a parent rather than the
    // whole path.
    fs::path failed;
    if (auto error = makePrivateFolders(folder, &failed)) {
        throw TransportError("cannot create " + failed.string() + ": " + error.message());
    }
}

// Loops until the text is written, because write() may take only part of it. An interrupted call
// is repeated, any other error throws, and by then some bytes may already be in the file.
void writeAll(int fd, std::string_view text, const fs::path& path) {
    while (!text.empty()) {
        auto n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw TransportError(failure("cannot write", path, errno));
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The temporary lies in the same folder, "history" giving "history.tmp", so that rename() stays
// within one file system.
fs::path temporaryOf(const fs::path& file) {
    fs::path tmp = file;
    tmp += ".tmp";
    return tmp;
}

// Writes the compacted text beside the history file and syncs it; the caller renames.
void writeTemporary(const fs::path& file, std::string_view text) {
    auto tmp = temporaryOf(file);
    // O_TRUNC drops what an earlier attempt left, O_NOFOLLOW refuses a symbolic link under this
    // name, and 0600 keeps the file to its owner.
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
        throw TransportError(failure("cannot create", tmp, errno));
    }
    writeAll(fd.get(), text, tmp);
    // Synced before the rename, or a power cut could leave the history file's name on content that
    // never reached the disk.
    if (::fsync(fd.get()) != 0) {
        throw TransportError(failure("cannot sync", tmp, errno));
    }
}

void appendToTemporary(const fs::path& file, const std::vector<std::string>& lines) {
    auto tmp = temporaryOf(file);
    // No O_CREAT: the temporary must already hold the compacted text from writeTemporary(), and a
    // fresh file with only these lines would lose the rest.
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        throw TransportError(failure("cannot open", tmp, errno));
    }
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    writeAll(fd.get(), text, tmp);
    if (::fsync(fd.get()) != 0) {
        throw TransportError(failure("cannot sync", tmp, errno));
    }
}

// rename() swaps the file in one step, so a reader finds either the old history or the new one.
// The folder is synced afterwards to make the new name last.
void replaceWithTemporary(const fs::path& file) {
    if (::rename(temporaryOf(file).c_str(), file.c_str()) != 0) {
        throw TransportError(failure("cannot rename over", file, errno));
    }
    (void)syncFolder(file.parent_path());
}

// A compaction that failed, or one a crash broke off, gives its space back.
void removeTemporary(const fs::path& file) {
    ::unlink(temporaryOf(file).c_str());
}

// Milliseconds from a JSON number, halves away from zero.
std::int64_t millisecondsOf(const Json& number) {
    if (number.is_number_float()) {
        double d = number.get<double>();
        // llround() is defined only for results that fit its type; 9.2e18 lies just below the
        // limit of about 9.223e18. So 1.5 gives 2 and -1.5 gives -2, while larger or non-finite
        // numbers go to cutToInteger().
        if (std::isfinite(d) && std::fabs(d) < 9.2e18) {
            return std::llround(d);
        }
    }
    return cutToInteger(number);
}

// The pointer refers into `object` and is valid only while that lives unchanged; a missing key
// gives null.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A missing key and a value of another type both give the fallback, so one odd field does not cost
// the whole record. numberOr() and flag() work the same way.
std::string stringOr(const Json& object, const char* key, std::string fallback = {}) {
    const Json* v = member(object, key);
    return v && v->is_string() ? v->get<std::string>() : std::move(fallback);
}

std::int64_t numberOr(const Json& object, const char* key, std::int64_t fallback = 0) {
    const Json* v = member(object, key);
    return v && v->is_number() ? cutToInteger(*v) : fallback;
}

bool flag(const Json& object, const char* key) {
    const Json* v = member(object, key);
    return v && v->is_boolean() && v->get<bool>();
}

// Age counts from the end of the job, or from its creation when no end was stored. Unfinished jobs
// never count as old.
bool isOld(const JobRecord& job, std::int64_t cutoff) {
    if (!job.isTerminal()) {
        return false;
    }
    return job.finished().value_or(job.created()) < cutoff;
}

// Whether `path` is `root` or lies below it, both resolved.
bool inside(const fs::path& path, const fs::path& root) {
    std::error_code error;
    // Only the root is resolved here; the caller has already resolved `path`, so links and ".."
    // steps cannot disguise where it lies.
    auto base = fs::weakly_canonical(root, error);
    if (error) {
        return false;
    }
    // Below /a/b, the path /a/b/c gives "c" and passes. /a/bc gives "../bc" and fails, which a
    // plain prefix comparison would let through. The root itself gives "." and fails too.
    auto relative = path.lexically_relative(base);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

} // namespace

JobStore::JobStore(Options options) : options_(std::move(options)) {
    if (!options_.now) {
        options_.now = [] { return Clock::current()->wallMs(); };
    }
    if (!options_.readLines) {
        options_.readLines = &JobStore::readFileLines;
    }
    // open() calls the Locked methods, which expect the lock.
    std::lock_guard guard(lock_);
    open();
}

JobStore::~JobStore() {
    // The compaction thread uses this object's members, so it must have ended before they go.
    waitForCompaction();
}

bool JobStore::intact() const {
    std::lock_guard guard(lock_);
    return intact_;
}

// Replays the file into memory, compacts it if worthwhile, and then decides the fate of jobs the
// last run left unfinished. That order leaves one record per id to decide on, and the decisions
// are appended after the rewrite.
void JobStore::open() {
    jobs_.clear();
    order_.clear();
    if (!options_.file) {
        return;
    }
    // A leftover temporary was never renamed, so the history file is still the complete one.
    removeTemporary(*options_.file);
    std::error_code missing;
    if (!fs::exists(*options_.file, missing)) {
        return;
    }
    std::int64_t lines = 0;
    try {
        options_.readLines(*options_.file, [&](std::string_view line) {
            ++lines;
            auto first = line.find_first_not_of(" \t");
            if (first == std::string_view::npos) {
                return;
            }
            // Lines that are not a JSON object, such as one torn by a crash, are skipped and the
            // rest still load.
            auto json = tryParseJson(line);
            if (!json || !json->is_object()) {
                return;
            }
            if (auto job = fromJson(*json)) {
                // A later line for the same id replaces the earlier record, so the newest state
                // counts.
                storeLocked(job);
            }
        });
    } catch (const std::exception& e) {
        // Once cleared, this stops compaction: a rewrite from memory would drop the lines that
        // could not be read. Appending still works.
        intact_ = false;
        Log::warn("job store: read failed after " + std::to_string(lines) + " line(s): " + describe(e) +
                  " - keeping the file as it is");
    }
    auto old = removeOldLocked();
    // Appends pile up lines for the same jobs. With maxHistory 100, the 401st line triggers a
    // rewrite even when no job is old.
    if (intact_ && (!old.empty() || lines > 4 * options_.maxHistory)) {
        compactNowLocked();
    }
    for (const auto& id : order_) {
        auto& job = jobs_.at(id);
        if (job->isTerminal()) {
            continue;
        }
        auto doc = job->doc();
        // Without the test for pages above 0, a job whose page count was never set would count as
        // printed with 0 of 0.
        if (job->pages() > 0 && job->pagesPrinted() >= job->pages()) {
            // The printer confirmed every sheet before the run could store its end: the job
            // printed. Its document goes with the next sweep of the jobs folder.
            job->setState(JobState::printed);
            job->setMessageKey("job.printed");
            job->setMessage("");
            job->setFinished(options_.now());
            job->setDoc(std::nullopt);
            appendLocked(*job);
        } else if (options_.resume && doc && documentUsable(*job, *doc)) {
            // The job starts over from its first page, so its counters go back to 0. It waits in
            // toResume_ until resumed() hands it out.
            job->setState(JobState::queued);
            job->setMessageKey("");
            job->setMessage("");
            job->setPagesSent(0);
            job->setPagesPrinted(0);
            appendLocked(*job);
            toResume_.push_back(job);
        } else {
            job->setState(JobState::failed);
            // With resume on, the job fails for want of a usable document; with it off, merely for
            // having been interrupted.
            job->setMessageKey(options_.resume ? "job.filemissing" : "job.interrupted");
            job->setMessage("");
            job->setFinished(options_.now());
            appendLocked(*job);
        }
    }
}

// The paths come from the history file, so besides existing, each must lie in the job's own folder
// or under a document root. Without a history file there is no jobs folder to compare with.
bool JobStore::documentUsable(const JobRecord& job, const JobDoc& doc) const {
    if (!doc.exists()) {
        return false;
    }
    if (!options_.file) {
        return true;
    }
    auto jobsFolder = options_.file->parent_path();
    for (const auto& file : doc.files) {
        if (!ownsFile(jobsFolder, job.id(), file, options_.documentRoots)) {
            Log::warn("job store: job " + Log::escaped(job.id()) + ": document " + Log::escaped(file) +
                      " lies outside the job's folder - not used");
            return false;
        }
    }
    return true;
}

bool JobStore::ownsFile(const fs::path& jobsFolder, std::string_view jobId, const fs::path& path,
                        const std::vector<fs::path>& roots) {
    std::error_code error;
    auto resolved = fs::weakly_canonical(path, error);
    if (error || !path.is_absolute()) {
        return false;
    }
    // The id becomes a folder name below. With jobs in /j, the id ".." would make the allowed
    // folder / and let nearly any path pass; a slash could lead elsewhere as well.
    bool plainId = !jobId.empty() && jobId != "." && jobId != ".." &&
                   jobId.find('/') == std::string_view::npos && jobId.find('\0') == std::string_view::npos;
    if (plainId && inside(resolved, jobsFolder / fs::path(std::string(jobId)))) {
        return true;
    }
    return std::any_of(roots.begin(), roots.end(),
                       [&](const fs::path& root) { return inside(resolved, root); });
}

std::vector<std::shared_ptr<JobRecord>> JobStore::removeOldLocked() {
    // With keepDays 30 the cutoff lies 2,592,000,000 ms before now.
    auto cutoff = saturatingAdd(options_.now(), -options_.keepDays * dayMs);
    std::vector<std::shared_ptr<JobRecord>> old;
    std::vector<std::string> kept;
    for (const auto& id : order_) {
        // A copy of the pointer, so the record outlives its removal from jobs_.
        auto job = jobs_.at(id);
        if (isOld(*job, cutoff)) {
            old.push_back(job);
            jobs_.erase(id);
        } else {
            kept.push_back(id);
        }
    }
    order_ = std::move(kept);
    return old;
}

// A known id keeps its place in order_ and only its record is swapped; adding it again would list
// the job twice.
void JobStore::storeLocked(const std::shared_ptr<JobRecord>& job) {
    auto [it, added] = jobs_.insert_or_assign(job->id(), job);
    if (added) {
        order_.push_back(job->id());
    }
}

void JobStore::appendLocked(const JobRecord& job) {
    if (options_.file) {
        appendLocked(line(job));
    }
}

// Here a failed write is only logged, and memory stays ahead of the file. claim() and settle()
// call appendOrThrowLocked() themselves because their callers must learn of it.
void JobStore::appendLocked(const std::string& text) {
    if (!options_.file) {
        return;
    }
    try {
        appendOrThrowLocked(text, false);
    } catch (const std::exception& e) {
        Log::warn("job store: " + describe(e));
    }
}

// Appends one line whole or throws, with the file cut back to its former size. With `sync` the
// line is on disk before the call returns.
void JobStore::appendOrThrowLocked(const std::string& text, bool sync) {
    const auto& file = *options_.file;
    makeFolders(file.parent_path());
    // Opened for reading too, because the last byte is checked below.
    Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
        throw TransportError(failure("cannot open", file, errno));
    }
    // The old size shows whether the file is new, where its last byte lies, and what length to
    // restore after a failed write.
    auto size = ::lseek(fd.get(), 0, SEEK_END);
    if (size < 0) {
        throw TransportError(failure("cannot seek in", file, errno));
    }
    std::string out;
    if (size > 0) {
        char last = 0;
        // A line torn by a crash stays a line of its own; the new one is whole.
        if (::pread(fd.get(), &last, 1, size - 1) != 1 || last != '\n') {
            out += '\n';
        }
    }
    out += text;
    out += '\n';
    try {
        writeAll(fd.get(), out, file);
        if (sync && ::fsync(fd.get()) != 0) {
            throw TransportError(failure("cannot sync", file, errno));
        }
    } catch (const TransportError&) {
        // What part of the line reached the file goes again: the file is as it was.
        (void)::ftruncate(fd.get(), size);
        throw;
    }
    if (sync && size == 0) {
        (void)syncFolder(file.parent_path()); // a new file's name must last as well
    }
    // While a compaction runs, this line went to the file about to be replaced, so it is kept for
    // the new one. Failed appends never get here.
    if (appendedSinceSnapshot_) {
        appendedSinceSnapshot_->push_back(text);
    }
}

// Keeps all unfinished jobs and the newest maxHistory finished ones, and returns the file text,
// oldest first. With maxHistory 2, finished jobs created at 10, 20 and 30 and an unfinished one
// from 5, the jobs 5, 20 and 30 remain.
std::string JobStore::compactMemoryLocked() {
    std::vector<std::shared_ptr<JobRecord>> unfinished;
    std::vector<std::shared_ptr<JobRecord>> finished;
    for (const auto& id : order_) {
        auto& job = jobs_.at(id);
        (job->isTerminal() ? finished : unfinished).push_back(job);
    }
    auto byCreatedNewestFirst = [](const auto& a, const auto& b) { return a->created() > b->created(); };
    std::stable_sort(finished.begin(), finished.end(), byCreatedNewestFirst);
    if (static_cast<std::int64_t>(finished.size()) > options_.maxHistory) {
        // A negative maxHistory counts as 0, since the cast would turn it into a huge size.
        finished.resize(static_cast<std::size_t>(std::max<std::int64_t>(options_.maxHistory, 0)));
    }
    std::vector<std::shared_ptr<JobRecord>> kept = std::move(unfinished);
    kept.insert(kept.end(), finished.begin(), finished.end());
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a->created() < b->created(); });

    // Rebuilt from the same list as the text, so memory and the new file agree in content and
    // order.
    jobs_.clear();
    order_.clear();
    std::string text;
    for (const auto& job : kept) {
        storeLocked(job);
        text += line(*job);
        text += '\n';
    }
    return text;
}

// Compacts on the calling thread, for open(), when no other thread uses the store yet. A failure
// leaves the old file in place.
void JobStore::compactNowLocked() {
    if (!intact_ || !options_.file) {
        return;
    }
    auto text = compactMemoryLocked();
    const auto& file = *options_.file;
    try {
        makeFolders(file.parent_path());
    } catch (const std::exception& e) {
        Log::warn("job store: compact: " + describe(e));
        return;
    }
    try {
        writeTemporary(file, text);
        replaceWithTemporary(file);
    } catch (const std::exception& e) {
        removeTemporary(file);
        Log::warn("job store: compact: " + describe(e));
    }
}

// Drops old jobs and returns them to the caller. The rewrite runs on a thread, so only the
// snapshot and the final swap hold the lock.
std::vector<std::shared_ptr<JobRecord>> JobStore::prune() {
    std::unique_lock guard(lock_);
    auto old = removeOldLocked();
    // When the file was not fully read, the old jobs leave memory only and their lines stay.
    if (old.empty() || !intact_ || !options_.file) {
        return old;
    }
    // One rewrite at a time: a second prune waits for the first to finish.
    compactionEnded_.wait(guard, [&] { return !appendedSinceSnapshot_; });
    // Joining with the lock held cannot deadlock: the thread takes it no more once it has reset
    // appendedSinceSnapshot_. Assigning to a std::thread that is still joinable would end the
    // program.
    if (compactor_.joinable()) {
        compactor_.join();
    }
    auto text = compactMemoryLocked();
    // Set under the same lock as the snapshot, so no append can fall between the two. It also
    // marks a compaction as running.
    appendedSinceSnapshot_.emplace();
    compactor_ = std::thread([this, text = std::move(text), file = *options_.file] {
        std::string failed;
        try {
            makeFolders(file.parent_path());
            writeTemporary(file, text);
        } catch (const std::exception& e) {
            failed = describe(e);
        }
        // Held from here through the rename, so no append can reach the old file after its lines
        // were carried over.
        std::unique_lock relock(lock_);
        if (failed.empty()) {
            try {
                // Lines appended to the old file meanwhile join the new one before it takes its place.
                appendToTemporary(file, *appendedSinceSnapshot_);
                replaceWithTemporary(file);
            } catch (const std::exception& e) {
                failed = describe(e);
            }
        }
        if (!failed.empty()) {
            removeTemporary(file);
        }
        // Reset after failure as well, or waiting callers would never wake. The old file then
        // still holds every line appended meanwhile.
        appendedSinceSnapshot_.reset();
        relock.unlock();
        compactionEnded_.notify_all();
        if (!failed.empty()) {
            Log::warn("job store: compact: " + failed);
        }
    });
    return old;
}

void JobStore::waitForCompaction() {
    std::unique_lock guard(lock_);
    compactionEnded_.wait(guard, [&] { return !appendedSinceSnapshot_; });
    if (compactor_.joinable()) {
        compactor_.join();
    }
}

std::vector<std::shared_ptr<JobRecord>> JobStore::resumed() {
    std::lock_guard guard(lock_);
    // Empties the list, so a second call does not hand out the same jobs again.
    return std::exchange(toResume_, {});
}

void JobStore::update(const std::shared_ptr<JobRecord>& job) {
    std::lock_guard guard(lock_);
    storeLocked(job);
    appendLocked(*job);
}

// Takes the line ready-made from the caller, so the file gets that text even if the record has
// changed since.
void JobStore::update(const std::shared_ptr<JobRecord>& job, const std::string& text) {
    std::lock_guard guard(lock_);
    storeLocked(job);
    appendLocked(text);
}

// Returns false when a different record with this id is still unfinished. Otherwise the line is
// synced before memory changes, so a StoreError leaves the store's records as they were.
bool JobStore::claim(const std::shared_ptr<JobRecord>& job) {
    std::lock_guard guard(lock_);
    auto it = jobs_.find(job->id());
    if (it != jobs_.end() && it->second != job && !it->second->isTerminal()) {
        return false;
    }
    if (options_.file) {
        try {
            appendOrThrowLocked(line(*job), true);
        } catch (const std::exception& e) {
            throw StoreError(describe(e));
        }
    }
    storeLocked(job);
    return true;
}

// Memory takes the record first, even if the write fails; false tells the caller that the end is
// not on disk.
bool JobStore::settle(const std::shared_ptr<JobRecord>& job, const std::string& text) {
    std::lock_guard guard(lock_);
    storeLocked(job);
    if (!options_.file) {
        return true;
    }
    try {
        appendOrThrowLocked(text, true);
        return true;
    } catch (const std::exception& e) {
        Log::warn("job store: " + describe(e));
        return false;
    }
}

std::vector<std::shared_ptr<JobRecord>> JobStore::all() const {
    std::vector<std::shared_ptr<JobRecord>> list;
    {
        std::lock_guard guard(lock_);
        list.reserve(order_.size());
        for (const auto& id : order_) {
            list.push_back(jobs_.at(id));
        }
    }
    // Sorted on the copied list after the lock is released. Jobs with equal creation times keep
    // their stored order.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a->created() > b->created(); });
    return list;
}

std::shared_ptr<JobRecord> JobStore::get(const std::string& id) const {
    std::lock_guard guard(lock_);
    auto it = jobs_.find(id);
    return it == jobs_.end() ? nullptr : it->second;
}

void JobStore::readFileLines(const fs::path& file, const std::function<void(std::string_view)>& consume) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        throw TransportError(failure("cannot open", file, errno));
    }
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        auto n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw TransportError(failure("cannot read", file, errno));
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // Repaired as a whole, because a character of several bytes may straddle two reads of 65,536
    // bytes.
    std::string text = repairUtf8(bytes);
    std::string_view rest = text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        // The last line counts even without a newline at its end.
        if (end == std::string_view::npos) {
            consume(rest);
            break;
        }
        consume(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
}

Json JobStore::toJson(const JobRecord& job) {
    Json json = Json::object();
    json["id"] = job.id();
    json["name"] = job.name();
    json["created"] = job.created();
    json["state"] = std::string(toString(job.state()));
    json["pages"] = job.pages();
    json["pagesPrinted"] = job.pagesPrinted();
    json["pagesSent"] = job.pagesSent();
    json["wireBytes"] = job.wireBytes();
    json["messageKey"] = job.messageKey();
    json["message"] = job.message();
    json["attempts"] = job.attempts();
    json["printerSerial"] = job.printerSerial();
    json["tag"] = job.tag();
    json["route"] = job.route();
    // Fields from here on are written only when set; fromJson() reads their absence as unset or
    // false.
    if (auto finished = job.finished()) {
        json["finished"] = *finished;
    }
    if (auto doc = job.doc()) {
        json["doc"] = doc->toJson();
    }
    if (job.remote()) {
        json["remote"] = true;
    }
    if (job.autoRoute()) {
        json["autoRoute"] = true;
    }
    if (auto reprint = job.reprint()) {
        json["reprint"] = *reprint;
    }
    return json;
}

std::shared_ptr<JobRecord> JobStore::fromJson(const Json& json) {
    const Json* id = member(json, "id");
    const Json* created = member(json, "created");
    const Json* stateText = member(json, "state");
    // Without an id, a creation time and a known state there is no usable record, and null makes
    // open() skip the line. Other fields have fallbacks.
    if (!id || !id->is_string() || id->get<std::string>().empty() || !created || !created->is_number() ||
        !stateText || !stateText->is_string()) {
        return nullptr;
    }
    auto state = jobStateFrom(stateText->get<std::string>());
    if (!state) {
        return nullptr;
    }
    auto job =
        std::make_shared<JobRecord>(id->get<std::string>(), stringOr(json, "name"), millisecondsOf(*created));
    job->setState(*state);
    job->setPages(numberOr(json, "pages"));
    job->setPagesPrinted(numberOr(json, "pagesPrinted"));
    job->setPagesSent(numberOr(json, "pagesSent"));
    job->setWireBytes(numberOr(json, "wireBytes"));
    job->setMessageKey(stringOr(json, "messageKey"));
    job->setMessage(stringOr(json, "message"));
    job->setAttempts(numberOr(json, "attempts"));
    job->setPrinterSerial(stringOr(json, "printerSerial"));
    auto tag = numberOr(json, "tag", 0);
    // The tag must fit 32 bits and not be 0; a missing or unfit one is replaced by a new tag.
    job->setTag(tag >= 1 && tag <= 0xFFFFFFFFll ? static_cast<std::uint32_t>(tag) : JobRecord::newTag());
    job->setRoute(stringOr(json, "route") == "usb" ? "usb" : "wifi");
    if (const Json* finished = member(json, "finished"); finished && finished->is_number()) {
        job->setFinished(millisecondsOf(*finished));
    }
    if (const Json* doc = member(json, "doc"); doc && doc->is_object()) {
        job->setDoc(JobDoc::fromJson(*doc));
    }
    job->setRemote(flag(json, "remote"));
    job->setAutoRoute(flag(json, "autoRoute"));
    if (const Json* reprint = member(json, "reprint"); reprint && reprint->is_array()) {
        std::vector<std::int64_t> pages;
        for (const auto& p : *reprint) {
            if (p.is_number()) {
                pages.push_back(cutToInteger(p));
            }
        }
        // An array without numbers leaves the reprint unset instead of storing an empty page list.
        if (!pages.empty()) {
            job->setReprint(std::move(pages));
        }
    }
    return job;
}

std::string JobStore::line(const JobRecord& job) {
    try {
        return toJson(job).dump();
    } catch (const Json::exception&) {
        // A record that cannot be written as JSON still yields a valid line, which open() skips
        // because it has no id.
        return "{}";
    }
}

} // namespace vantrel
