#include "Driver/Driver.h"

#include "Base/Ascii.h"
#include "Base/FormatDouble.h"
#include "Base/Json.h"
#include "Base/Log.h"
#include "Base/Random.h"
#include "Base/UserAgent.h"
#include "Base/Utf8.h"
#include "Discovery/TestSheet.h"
#include "Driver/AppFolders.h"
#include "Driver/DocumentSource.h"
#include "Driver/Housekeeping.h"
#include "Driver/NetworkRun.h"
#include "Driver/UsbRun.h"
#include "Jobs/JobRules.h"
#include "Platform/PdfDocument.h"
#include "Raster/DuplexSource.h"
#include "Remote/KelNet.h"
#include "Remote/RelayDoors.h"
#include "Remote/RemoteBook.h"
#include "Remote/RemoteHealth.h"
#include "Runtime/MainActor.h"
#include "SpoolWire/DescriptorIo.h"
#include "Text/L10n.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace vantrel {

namespace fs = std::filesystem;

namespace {

// The message key of a job that waits for its printer's firmware update.
constexpr const char* fwJobKey = "job.fwneeded";

// The value of a "NAME=value" line of a system file, without its quotes.
std::string unquoted(std::string value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

// The value of the first line that begins with `name=` in `file`; empty when none.
std::string systemValue(const char* file, const std::string& name) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(name + "="))
            return unquoted(line.substr(name.size() + 1));
    }
    return {};
}

std::string loginName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    if (const char* user = std::getenv("USER"))
        return user;
    return "user";
}

std::string osVersion() {
    if (std::string pretty = systemValue("/etc/os-release", "PRETTY_NAME"); !pretty.empty())
        return pretty;
    utsname names{};
    return uname(&names) == 0 ? std::string(names.sysname) + " " + names.release : "unknown";
}

// The first `count` characters (code points) of UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count)
            return text.substr(0, i);
    }
    return text;
}

// The job id reduced to letters, digits and hyphens (any script), at most 40 characters.
std::string folderPrefix(const std::string& id) {
    std::string out;
    std::size_t characters = 0;
    const std::string text = repairUtf8(id);
    for (std::size_t i = 0; i < text.size() && characters < 40;) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (lead < 0x80) {
            if (std::isalnum(lead) || lead == '-') {
                out += static_cast<char>(lead);
                ++characters;
            }
        } else if (!(lead == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xC0)) {
            // Letters of other scripts survive; Latin-1 controls and punctuation (C2 80-BF) do not.
            out += text.substr(i, length);
            ++characters;
        }
        i += length;
    }
    return out.empty() ? "job" : out;
}

// The last 40 characters of a file's name.
std::string nameTail(const std::string& name) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    }
    return starts.size() <= 40 ? name : name.substr(starts[starts.size() - 40]);
}

bool insideFolder(const fs::path& path, const fs::path& folder) {
    const std::string p = path.lexically_normal().string();
    const std::string f = folder.lexically_normal().string();
    return p.size() > f.size() + 1 && p.starts_with(f) && (p[f.size()] == '/' || f.ends_with("/"));
}

// Waits until the file or folder is on disk; throws StoreError when it cannot be.
void syncToDisk(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw StoreError("cannot sync " + path.string() + ": " + std::generic_category().message(error));
    }
    ::close(fd);
}

// Writes `bytes` as the new file `file` (0600) with the spool connection's writer, which goes on
// after interrupted and short writes; a file that cannot be written whole goes. Not synced: the
// filing syncs it with its folders. Throws StoreError.
void writeNewFile(const fs::path& file, ByteView bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int error = errno;
        throw StoreError("cannot create " + file.string() + ": " + std::generic_category().message(error));
    }
    int error =
        writeAll(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) ? 0 : errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(file.c_str());
        throw StoreError("cannot write " + file.string() + ": " + std::generic_category().message(error));
    }
}

// Copies `source` to the new file `target` (0600, synced); a copy that fails leaves nothing.
void copyFile(const fs::path& source, const fs::path& target) {
    std::error_code error;
    fs::copy_file(source, target, fs::copy_options::none, error);
    if (!error)
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, error);
    if (error) {
        std::error_code ignored;
        fs::remove(target, ignored);
        throw StoreError("cannot copy " + source.string() + " to " + target.string() + ": " +
                         error.message());
    }
    try {
        syncToDisk(target, 0);
    } catch (const StoreError&) {
        std::error_code ignored;
        fs::remove(target, ignored);
        throw;
    }
}

} // namespace

std::string Driver::makeUserName(const std::string& login, const std::string& computer) {
    return firstCharacters(login + " @ " + computer, maxUserName);
}

std::string Driver::computerName() {
    if (std::string pretty = systemValue("/etc/machine-info", "PRETTY_HOSTNAME"); !pretty.empty())
        return pretty;
    char host[256] = {};
    return ::gethostname(host, sizeof host - 1) == 0 ? std::string(host) : std::string("localhost");
}

Driver::Driver(Options options)
    : clock_(options.clock ? options.clock : Clock::current()), home_(options.home), homeLock_(home_),
      jobDir_(home_ / "jobs"), incomingDir_(home_ / "incoming"), hooks_(std::move(options.hooks)),
      settings_(options.defaults ? options.defaults : Defaults::standard()),
      usbWatch_(std::make_shared<UsbWatch>(std::move(options.usb), clock_)),
      ota_([clock = clock_] { return clock->monotonicMs(); }) {
    AppFolders::makePrivate(home_);
    if (!hooks_.cableSerials)
        hooks_.cableSerials = [watch = usbWatch_] { return watch->cable(); };
    if (!hooks_.makeRun) {
        hooks_.makeRun = [this](const std::shared_ptr<JobRecord>& job, const std::string& serial,
                                const std::string& chosen) -> std::shared_ptr<JobRun> {
            if (job->route() == "usb")
                return makeUsbRun(job, serial, chosen);
            return std::make_shared<NetworkRun>(*this, *job, serial, chosen);
        };
    }
    if (!hooks_.beginActivity || !hooks_.endActivity) {
        hooks_.beginActivity = [this] {
            inhibitor_.begin();
            return std::uint64_t{1};
        };
        hooks_.endActivity = [this](std::uint64_t) { inhibitor_.end(); };
    }
    userName_ = makeUserName(loginName(), computerName());
    probePort_ = options.probePort;
    makeDirectory();
    notices_ =
        std::make_shared<NoticeCenter>([directory = std::weak_ptr(directory_)](const std::string& serial) {
            const auto d = directory.lock();
            return d ? d->nameOf(serial, std::nullopt) : serial;
        });
    notices_->watching = [box = watchBox_](const std::string& serial) {
        std::lock_guard guard(box->lock);
        return box->v.contains(asciiUpper(serial));
    };

    log_ = std::make_unique<AppLog>(home_ / "logs", clock_);
    installedLog_ = options.installLog;
    printerPort_ = options.printerPort;
    if (installedLog_)
        log_->install();
    settings_.d->reportSetAside(); // a settings file that could not be used, now that the log is there
    log_->removeOld();

    Agent::setUserAgent("VANTREL-Driver-Linux/" + options.version);
    RemoteNet::setUserAgent("VANTREL-Linux/" + options.version);
    RemoteBook::setFile(home_ / (std::string("remote") + ".json")); // the joined printers
    RelayDoors::shared().setCacheFile(home_ / "doors.json");
    netKind_ =
        hooks_.netInterfaces ? std::make_shared<NetKind>(hooks_.netInterfaces) : std::make_shared<NetKind>();
    RemoteHealth::setNetKind([kind = std::weak_ptr<NetKind>(netKind_)] {
        const auto monitor = kind.lock();
        return monitor ? monitor->kind() : std::string();
    });

    JobStore::Options storeOptions;
    storeOptions.file = home_ / (std::string("jobs") + ".jsonl"); // the history, beside the jobs folder
    storeOptions.maxHistory = 200;
    storeOptions.keepDays = 3;
    storeOptions.now = [clock = clock_] { return clock->wallMs(); };
    storeOptions.resume = true;
    storeOptions.documentRoots = {jobDir_, incomingDir_};
    store_ = std::make_unique<JobStore>(std::move(storeOptions));
    AppFolders::makePrivate(jobDir_);

    L10n::shared().setLanguage(settings_.d->string("language"));
    housekeep();
    Housekeeping::clearIncoming(*store_, incomingDir_);
    publishJobs();

    notices_->changed = [alive = std::weak_ptr<bool>(alive_), this] {
        MainActor::tryPost([alive, this] {
            if (alive.lock())
                bump(rev_);
        });
    };

    RemoteBook::setChanged([alive = std::weak_ptr<bool>(alive_), this] {
        if (alive.expired())
            return;
        MainActor::tryPost([alive, this] {
            if (alive.lock())
                bump(dirRev_);
        });
    });

    hookDirectory();
    makeInvites();

    const std::string held = asciiUpper(settings_.d->string("fwHeld"));
    if (held.size() == 12)
        holdForFirmware(held, true);

    auto resumed = store_->resumed();
    if (!resumed.empty()) {
        Log::info("jobs: " + std::to_string(resumed.size()) +
                  " unfinished job(s) from before - printed again");
        std::stable_sort(resumed.begin(), resumed.end(),
                         [](const auto& a, const auto& b) { return a->created() < b->created(); });
        for (const auto& job : resumed)
            dispatch(job);
    }
    Log::info("start (Linux " + Log::escaped(osVersion()) + ", app " + options.version +
              ", printer=" + Log::escaped(chosenSerial()) + ")");

    usbWatch_->setHooks([defaults = settings_.d] { return defaults->string("printerSerial"); },
                        [alive = std::weak_ptr<bool>(alive_), this](const UsbState& state,
                                                                    const std::vector<std::string>& serials) {
                            MainActor::tryPost([alive, this, state, serials] {
                                if (alive.lock())
                                    usbChanged(state, serials);
                            });
                        });
}

Driver::~Driver() {
    // Calls from other threads are asked to stop first, then every run is cancelled, so each
    // of the waits below ends: the driver's tasks, the calls inside the gate, the run threads.
    // What those threads post meanwhile finds the driver gone and does nothing.
    gate_->closing.request_stop();
    *alive_ = false;
    RemoteBook::setChanged({});
    RemoteHealth::setNetKind({});
    usbWatch_->setHooks({}, {});
    for (auto& [id, run] : runners_)
        run->cancel();
    stopTasks();
    {
        std::unique_lock closing(gate_->lock);
        gate_->open = false;
    }
    joinThreads(true);
    // The runs whose end never came back to the main actor (the driver went without a stop, or
    // before the stop was over) are stored here, as the stop stores them: the driver cut them short.
    for (const auto& [id, run] : runners_) {
        if (const auto job = store_->get(id))
            storeRunEnd(job, run, !canceledBeforeStart_.contains(id), false);
    }
    runners_.clear();
    for (const auto& waiter : std::exchange(stopWaiters_, {}))
        waiter->set_value();
    if (installedLog_)
        Log::setSink({});
}

// --- jobs changed ---

std::string Driver::changeSignature(const JobRecord& job) {
    const auto doc = job.doc();
    return std::string(toString(job.state())) + "|" + job.messageKey() + "|" + job.message() + "|" +
           std::to_string(job.pages()) + "|" + std::to_string(job.pagesPrinted()) + "|" +
           std::to_string(doc ? static_cast<std::int64_t>(doc->files.size()) : -1) + "|" +
           (job.flipping() ? "true" : "false");
}

void Driver::publishJobs() {
    jobs_ = store_->all();
    std::map<std::string, std::string> kept;
    for (const auto& job : jobs_)
        kept[job->id()] = changeSignature(*job);
    persisted_ = std::move(kept);
    notices_->onJobs(jobs_);
    bump(rev_);
}

void Driver::jobChanged() {
    bump(rev_);
    notices_->onJobs(jobs_);
    for (const auto& job : jobs_) {
        const std::string signature = changeSignature(*job);
        auto& stored = persisted_[job->id()];
        if (stored == signature)
            continue;
        // A run that has reached its final state is stored by the end of the run, once a
        // printed job's documents are gone: never as printed while it still holds them.
        // The run moves the record on its own thread, so the state that decides is the one
        // read for the line that is stored, in the same pass over the record; a run that
        // moves on afterwards posts another change.
        Json snapshot = JobStore::toJson(*job);
        const auto state = jobStateFrom(snapshot.value("state", std::string()));
        if (state && isTerminal(*state) && runners_.contains(job->id())) {
            // What the printer confirmed is kept even so, as a line of the run still going on,
            // so that a crash before the end is stored does not print those pages again.
            const std::int64_t printed = snapshot.value("pagesPrinted", std::int64_t{0});
            if (printed > 0 && confirmedStored_[job->id()] < printed) {
                snapshot["state"] = std::string(toString(JobState::printing));
                snapshot["messageKey"] = "";
                snapshot.erase("finished");
                storeProgress(job, snapshot, printed);
            }
            continue;
        }
        stored = signature;
        storeProgress(job, snapshot, snapshot.value("pagesPrinted", std::int64_t{0}));
        onJobChanged.emit(job);
    }
    if (stopping_)
        cutRunsShort(false); // a run that began to wait meanwhile
}

void Driver::storeProgress(const std::shared_ptr<JobRecord>& job, const Json& snapshot,
                           std::int64_t printed) {
    std::string line;
    try {
        line = snapshot.dump();
    } catch (const Json::exception&) {
        line = "{}";
    }
    store_->update(job, line);
    if (printed <= 0 ||
        isTerminal(jobStateFrom(snapshot.value("state", std::string())).value_or(JobState::queued)))
        return;
    confirmedStored_[job->id()] = printed;
    const std::int64_t pages = snapshot.value("pages", std::int64_t{0});
    if (hooks_.runStep && pages > 0 && printed >= pages)
        hooks_.runStep("confirmed");
}

bool Driver::storeEnd(const std::shared_ptr<JobRecord>& job) {
    const bool synced = settle(job);
    onJobChanged.emit(job);
    return synced;
}

bool Driver::settle(const std::shared_ptr<JobRecord>& job, bool unfinished) {
    const std::string signature = changeSignature(*job);
    std::string line;
    try {
        Json snapshot = JobStore::toJson(*job);
        if (unfinished) {
            // The pages the printer confirmed stay: a job whose every page came out is
            // recorded printed at the next start, any other prints again.
            snapshot["state"] = std::string(toString(JobState::queued));
            snapshot["messageKey"] = "";
            snapshot["message"] = "";
            snapshot.erase("finished");
            snapshot.erase("reprint");
        }
        line = snapshot.dump();
    } catch (const Json::exception&) {
        line = "{}";
    }
    persisted_[job->id()] = signature;
    return store_->settle(job, line);
}

// --- intake and queues ---

std::string Driver::newJobId(std::int64_t wallMs) {
    // The UTC time as "yyyyMMddHHmmssSSS", a hyphen and 6 random lower-case hex digits.
    const std::time_t seconds = static_cast<std::time_t>(wallMs / 1000 - (wallMs % 1000 < 0 ? 1 : 0));
    const int millis = static_cast<int>((wallMs % 1000 + 1000) % 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[80];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d-%06x", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis, Random::below(0x1000000u));
    return text;
}

std::string Driver::serialOf(const JobRecord& job) const {
    const std::string own = job.printerSerial();
    return asciiUpper(own.empty() ? chosenSerial() : own);
}

std::string Driver::queueKey(const JobRecord& job) {
    return asciiUpper(job.printerSerial()) + "|" + (job.autoRoute() ? std::string("auto") : job.route());
}

std::optional<std::string> Driver::take(const SpoolWire::Header& header, const fs::path& file) {
    const std::int64_t now = nowMs();
    const std::string id = newJobId(now);
    auto job = std::make_shared<JobRecord>(id, header.title, now);
    job->setRoute("wifi");
    job->setAutoRoute(true);
    const bool usb = header.route == SpoolWire::Route::usb;
    Log::info("job " + id + ": from the Linux printer " + (usb ? "KEL VANTREL - USB (old)" : "KEL VANTREL") +
              " (CUPS job " + Log::escaped(header.cupsJob) + ", " + std::to_string(header.size) + " B, " +
              std::to_string(header.copies) + (header.copies == 1 ? " copy" : " copies") + ")");
    // The spool server names a picture after its content; a PDF still ends in ".pdf". A PDF
    // comes laid out on its paper by the queue's filters; a picture goes on the job's paper.
    const bool picture = file.extension() != SpoolWire::suffix(SpoolWire::Content::pdf);
    JobDoc doc(std::string(picture ? JobDoc::images : JobDoc::pdf), {file.string()},
               picture ? header.paper : std::nullopt, std::nullopt, header.copies,
               picture ? header.turn : std::nullopt);
    // The backend hears "OK" as soon as the job is stored; it is queued right after.
    if (!admit(job, doc, std::nullopt, false, true))
        return std::nullopt;
    return id;
}

JobDoc Driver::keep(const std::string& id, const JobDoc& doc, bool copy) {
    return fileDocument(id, doc, copy).doc;
}

Driver::Filing Driver::fileDocument(const std::string& id, const JobDoc& doc, bool copy) {
    Filing filing{doc, jobDir_ / (folderPrefix(id) + "-" + std::to_string(nowMs())), {}, {}, {}};
    filing.doc.files.clear();
    try {
        if (!AppFolders::makePrivate(filing.folder))
            throw StoreError("cannot make the folder " + filing.folder.string());
        for (std::size_t i = 0; i < doc.files.size(); ++i) {
            const fs::path source = doc.files[i];
            if (!copy && insideFolder(source, jobDir_)) {
                filing.doc.files.push_back(source.string());
                continue;
            }
            const fs::path target =
                filing.folder / ("d" + std::to_string(i) + "-" + nameTail(source.filename().string()));
            std::error_code moveError;
            if (!copy)
                fs::rename(source, target, moveError);
            if (!copy && !moveError) {
                filing.moved.emplace_back(source, target);
                ::chmod(target.c_str(), 0600);
                syncToDisk(target, 0);
            } else {
                // A copy, or a move to another file system: the source goes once the job is stored.
                copyFile(source, target);
                filing.copies.push_back(target);
                if (!copy)
                    filing.copiedForMove.push_back(source);
            }
            filing.doc.files.push_back(target.string());
        }
        // The new names, and the job's folder in the jobs folder, last as well.
        syncToDisk(filing.folder, O_DIRECTORY);
        syncToDisk(jobDir_, O_DIRECTORY);
    } catch (const std::exception& error) {
        giveBack(filing);
        throw StoreError(describe(error));
    }
    return filing;
}

void Driver::giveBack(const Filing& filing) {
    std::error_code ignored;
    for (const auto& [from, to] : filing.moved)
        fs::rename(to, from, ignored);
    for (const auto& copy : filing.copies)
        fs::remove(copy, ignored);
    fs::remove(filing.folder, ignored); // only when it is empty
}

bool Driver::enqueue(const std::shared_ptr<JobRecord>& job, const JobDoc& doc,
                     std::optional<std::string> serial, bool copyFiles) {
    try {
        return admit(job, doc, std::move(serial), copyFiles);
    } catch (const StoreError&) {
        return false; // logged
    }
}

bool Driver::admit(const std::shared_ptr<JobRecord>& job, const JobDoc& doc,
                   std::optional<std::string> serial, bool copyFiles, bool answerFirst) {
    const std::string id = Log::escaped(job->id());
    const Filing filing = [&] {
        try {
            return fileDocument(job->id(), doc, copyFiles);
        } catch (const StoreError& error) {
            Log::error("job " + id + ": cannot store the document - not queued", &error);
            throw;
        }
    }();
    const JobDoc& kept = filing.doc;
    job->setDoc(kept);
    job->setPrinterSerial(asciiUpper(serial ? *serial : chosenSerial()));
    const std::string s = serialOf(*job);
    if (!s.empty() && fwHeld_.contains(s))
        job->setMessageKey(fwJobKey);
    if (hooks_.intakeStep)
        hooks_.intakeStep("filed");
    bool claimed = false;
    try {
        claimed = store_->claim(job);
    } catch (const StoreError& error) {
        giveBack(filing);
        Log::error("job " + id + ": cannot store the job - not queued", &error);
        throw;
    }
    if (!claimed) {
        Log::warn("job " + id + ": a job with this id is still running - not queued twice");
        giveBack(filing);
        return false;
    }
    if (hooks_.intakeStep)
        hooks_.intakeStep("claimed");
    // The job is on disk: the caller may answer for it now. What follows only tidies and tells.
    auto queue = [this, job, copiedForMove = filing.copiedForMove] {
        for (const auto& source : copiedForMove) {
            std::error_code ignored;
            fs::remove(source, ignored);
        }
        housekeep();
        publishJobs();
        onJobChanged.emit(job);
        logQueued(*job);
        dispatch(job);
    };
    if (answerFirst) {
        MainActor::post([alive = std::weak_ptr<bool>(alive_), queue = std::move(queue)] {
            if (alive.lock())
                queue();
        });
    } else {
        queue();
    }
    return true;
}

void Driver::logQueued(const JobRecord& job) {
    const auto kept = job.doc();
    const std::string bound = job.printerSerial();
    std::string line = "job " + Log::escaped(job.id()) + ": queued " + Log::escaped(job.name()) + " (" +
                       job.route() + ", printer " + (bound.empty() ? "not chosen" : Log::escaped(bound)) +
                       ")";
    if (kept && kept->copies >= 2)
        line += " x" + std::to_string(kept->copies) + " copies";
    if (kept && kept->options) {
        line +=
            ", darkness " + std::to_string(kept->options->darkness) + ", fit " +
            (kept->options->fullBleedFit ? formatDouble(kept->options->fullBleedMarginMm) + " mm" : "off");
    }
    if (job.messageKey() == fwJobKey)
        line += " - waits for the printer's firmware update";
    Log::info(line);
}

void Driver::dispatch(const std::shared_ptr<JobRecord>& job) {
    const std::string key = queueKey(*job);
    backlog_->add(job);
    queues_[key].push_back(job);
    if (!running_.contains(key)) {
        MainActor::post([alive = std::weak_ptr<bool>(alive_), this, key] {
            if (alive.lock())
                drain(key);
        });
    }
}

void Driver::holdForFirmware(const std::string& serial, bool hold) {
    const std::string s = asciiUpper(serial);
    if (s.empty())
        return;
    if (hold ? !fwHeld_.insert(s).second : fwHeld_.erase(s) == 0)
        return;
    Log::info("firmware: jobs for printer " + Log::escaped(s) + " " +
              (hold ? "wait for its firmware update" : "go on - no update is required any more"));
    bool changed = false;
    for (const auto& job : jobs_) {
        if (job->isTerminal() || job->state() != JobState::queued || runners_.contains(job->id()) ||
            serialOf(*job) != s) {
            continue;
        }
        if (hold && job->messageKey().empty()) {
            job->setMessageKey(fwJobKey);
            changed = true;
        } else if (!hold && job->messageKey() == fwJobKey) {
            job->setMessageKey("");
            changed = true;
        }
    }
    if (changed)
        jobChanged();
}

void Driver::pauseIntake(const std::string& serial) {
    ++pausedPrinters_[asciiUpper(serial)];
}

void Driver::resumeIntake(const std::string& serial) {
    const std::string s = asciiUpper(serial);
    auto found = pausedPrinters_.find(s);
    if (found == pausedPrinters_.end() || found->second <= 1) {
        if (found != pausedPrinters_.end())
            pausedPrinters_.erase(found);
        return;
    }
    --found->second;
}

bool Driver::printing(const std::string& serial) const {
    const std::string s = asciiUpper(serial);
    for (const auto& [id, run] : runners_) {
        if (auto job = store_->get(id); job && serialOf(*job) == s)
            return true;
    }
    return false;
}

bool Driver::jobsBusy() const {
    return std::any_of(jobs_.begin(), jobs_.end(),
                       [](const auto& job) { return !job->isTerminal() && job->messageKey() != fwJobKey; });
}

bool Driver::jobsActive() const {
    return std::any_of(jobs_.begin(), jobs_.end(), [](const auto& job) { return !job->isTerminal(); });
}

std::vector<std::string> Driver::queueKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, list] : queues_)
        keys.push_back(key);
    return keys;
}

void Driver::housekeep() {
    Housekeeping::run(*store_, jobDir_, {jobDir_, incomingDir_});
}

// --- drain ---

void Driver::drain(const std::string& key) {
    // One drain per queue: a second start (two dispatches before the first drain ran) ends here.
    if (!running_.insert(key).second)
        return;
    drainNext(key);
}

void Driver::drainNext(const std::string& key) {
    for (;;) {
        if (stopping_) {
            running_.erase(key); // what is left waits for the next start
            return;
        }
        auto found = queues_.find(key);
        if (found == queues_.end() || found->second.empty())
            break;
        const auto head = found->second.front();
        const std::string s = serialOf(*head);
        auto paused = pausedPrinters_.find(s);
        const bool blocked = !intake_.open() || (paused != pausedPrinters_.end() && paused->second > 0) ||
                             (!s.empty() && fwHeld_.contains(s));
        if (blocked) {
            MainActor::startTimer(recheckMs, false, [alive = std::weak_ptr<bool>(alive_), this, key] {
                if (alive.lock())
                    drainNext(key);
            });
            return;
        }
        found->second.erase(found->second.begin());
        if (runOne(head, key))
            return; // the run's end goes on with this queue
        backlog_->remove(head->id());
    }
    queues_.erase(key);
    running_.erase(key);
}

bool Driver::runOne(const std::shared_ptr<JobRecord>& job, const std::string& key) {
    const std::string s = serialOf(*job);
    const std::string chosen = asciiUpper(chosenSerial());
    if (job->autoRoute()) {
        const auto cable = hooks_.cableSerials();
        const bool onCable =
            !s.empty() && std::any_of(cable.begin(), cable.end(),
                                      [&](const std::string& serial) { return asciiUpper(serial) == s; });
        const std::string route = onCable ? "usb" : "wifi";
        if (job->route() != route) {
            Log::info("job " + Log::escaped(job->id()) + ": " +
                      (onCable ? "the printer is on the USB cable - printing over it"
                               : "printing over the network"));
        }
        job->setRoute(route);
    }
    const std::string current = chosenSerial();
    const auto decision =
        JobRules::start(*job, canceledBeforeStart_.contains(job->id()), current, !current.empty());
    if (decision == JobRules::Start::skip) {
        canceledBeforeStart_.erase(job->id());
        return false;
    }
    const std::uint64_t activity = hooks_.beginActivity();
    switch (decision) {
    case JobRules::Start::cancel:
        endHere(job, JobState::canceled, "job.canceled", "");
        break;
    case JobRules::Start::noPrinter:
        endHere(job, JobState::failed, "job.noprinter", job->message());
        break;
    default: {
        auto run = hooks_.makeRun(job, s, chosen);
        if (!run) {
            endHere(job, JobState::failed, "job.failed", "no way to reach the printer");
            break;
        }
        // A run that opens the document itself ends the job its own way when it cannot.
        std::shared_ptr<PageSource> source;
        if (!run->opensDocument()) {
            const auto doc = job->doc();
            if (!doc || !doc->exists()) {
                endHere(job, JobState::failed, "job.filemissing", "");
                break;
            }
            try {
                source = DocumentSource::open(*doc);
            } catch (const std::exception& error) {
                Log::error("job " + Log::escaped(job->id()) + ": could not open the document", &error);
                const bool unreadable = dynamic_cast<const UnreadablePdfError*>(&error) != nullptr;
                job->setState(JobState::failed);
                job->setMessageKey(unreadable ? "job.unreadable" : "job.failed");
                job->setMessage(error.what());
                job->setFinished(nowMs());
                break;
            }
        }
        runners_[job->id()] = run;
        startRun(job, run, source, key, activity);
        return true;
    }
    }
    endRun(job, {}, activity);
    return false;
}

void Driver::endHere(const std::shared_ptr<JobRecord>& job, JobState state, const std::string& key,
                     const std::string& message) {
    job->setState(state);
    job->setMessageKey(key);
    job->setMessage(message);
    job->setFinished(nowMs());
    Log::info("job " + Log::escaped(job->id()) + ": " + std::string(toString(state)) + " - " +
              Log::escaped(message.empty() ? key : message));
}

void Driver::startRun(const std::shared_ptr<JobRecord>& job, const std::shared_ptr<JobRun>& run,
                      const std::shared_ptr<PageSource>& source, const std::string& key,
                      std::uint64_t activity) {
    std::weak_ptr<bool> alive = alive_;
    // The driver joins this thread before it goes, and a post after the main actor is gone
    // is dropped: nothing the run leaves behind reaches a driver or a main actor that is gone.
    startThread([alive, this, job, run, source, key, activity] {
        auto changed = [alive, this] {
            MainActor::tryPost([alive, this] {
                if (alive.lock())
                    jobChanged();
            });
        };
        try {
            run->run(job, source, changed);
        } catch (const std::exception& error) {
            Log::error("job " + Log::escaped(job->id()) + ": the run ended with an error", &error);
            if (!job->isTerminal()) {
                job->setState(JobState::failed);
                job->setMessageKey("job.failed");
                job->setMessage(error.what());
            }
        }
        if (source) {
            try {
                source->close();
            } catch (const std::exception& error) {
                Log::warn("job " + Log::escaped(job->id()) + ": closing the document: " + describe(error));
            }
        }
        MainActor::tryPost([alive, this, job, key, activity] {
            if (!alive.lock())
                return;
            endRun(job, key, activity);
            backlog_->remove(job->id());
            drainNext(key);
        });
    });
}

void Driver::startThread(std::function<void()> fn) {
    joinThreads(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([fn = std::move(fn), done]() mutable {
        fn();
        fn = nullptr; // what it holds goes before the thread counts as done
        done->store(true);
    });
    threads_.push_back({std::move(thread), std::move(done)});
}

void Driver::joinThreads(bool all) {
    std::erase_if(threads_, [all](OwnThread& own) {
        if (!all && !own.done->load())
            return false;
        own.thread.join();
        return true;
    });
}

void Driver::endRun(const std::shared_ptr<JobRecord>& job, const std::string&, std::uint64_t activity) {
    std::shared_ptr<JobRun> run;
    if (const auto found = runners_.find(job->id()); found != runners_.end()) {
        run = found->second;
        runners_.erase(found);
    }
    // Cut short by the stop, unless the user canceled it too.
    const bool cutShort = stopCanceled_.erase(job->id()) > 0 && !canceledBeforeStart_.contains(job->id());
    canceledBeforeStart_.erase(job->id());
    confirmedStored_.erase(job->id());
    storeRunEnd(job, run, cutShort, true);
    jobChanged();
    if (!stopping_)
        refreshSoon(); // the printer's status after the job
    hooks_.endActivity(activity);
    stopWhenIdle();
}

void Driver::storeRunEnd(const std::shared_ptr<JobRecord>& job, const std::shared_ptr<JobRun>& run,
                         bool cutShort, bool tell) {
    job->setBoardId(0);
    job->setStateKey("");
    const bool printed = job->state() == JobState::printed;
    std::optional<JobDoc> doc;
    bool stored = false;
    if (printed) {
        // The end is on disk before the documents go: a crash in between leaves a printed job
        // and files no record names (housekeeping removes them), never a job that lost its
        // document before it was recorded printed.
        doc = job->doc();
        job->setDoc(std::nullopt);
        stored = settle(job);
    } else if (cutShort) {
        // It prints again at the next start. While the driver still runs, its record says so.
        if (tell) {
            job->setState(JobState::queued);
            job->setMessageKey("");
            job->setMessage("");
            job->setFinished(std::nullopt);
            job->setFlipping(false);
        }
        stored = settle(job, true);
    } else if (job->isTerminal()) {
        stored = settle(job);
    }
    if (tell && (printed || cutShort || job->isTerminal()))
        onJobChanged.emit(job);
    // The run's last line only now, so that the log never says "printed" before that is on disk.
    if (const std::string line = run ? run->endLine() : std::string(); !line.empty())
        Log::info(line);
    if (cutShort && !printed)
        Log::info("job " + Log::escaped(job->id()) +
                  ": cut short by the stop - printed again at the next start");
    if (!printed || !stored)
        return;
    if (hooks_.runStep)
        hooks_.runStep("ended");
    if (doc) {
        for (const auto& file : doc->files)
            Housekeeping::removeOwnFile(file, {jobDir_, incomingDir_}, job->id());
    }
}

// --- stopping ---

std::future<void> Driver::stopPrinting() {
    auto waiter = std::make_shared<std::promise<void>>();
    std::future<void> stopped = waiter->get_future();
    MainActor::post([alive = std::weak_ptr<bool>(alive_), this, waiter] {
        if (!alive.lock()) {
            waiter->set_value(); // nothing runs any more
            return;
        }
        stopWaiters_.push_back(waiter);
        if (!stopping_) {
            stopping_ = true;
            if (!runners_.empty()) {
                Log::info("stop: " + std::to_string(runners_.size()) +
                          " job(s) running - waiting for their end, at most " +
                          std::to_string(stopLimitMs / 1000) + " s");
                stopTimer_ = MainActor::startTimer(stopLimitMs, false, [alive, this] {
                    if (!alive.lock())
                        return;
                    stopTimer_.reset();
                    cutRunsShort(true);
                });
            }
        }
        cutRunsShort(false);
        stopWhenIdle();
    });
    return stopped;
}

void Driver::cutRunsShort(bool all) {
    std::vector<std::string> cut;
    for (const auto& [id, run] : runners_) {
        if (stopCanceled_.contains(id) || canceledBeforeStart_.contains(id))
            continue; // canceled already, by the stop or by the user
        // A job that waits for its printer or for a busy one has nothing at the printer. One in
        // the printer's line may be granted with its pages any moment: it has the limit.
        const auto job = store_->get(id);
        const bool waits = job && job->state() == JobState::queued && job->messageKey() != "job.inline";
        if (!all && !waits)
            continue;
        stopCanceled_.insert(id);
        cut.push_back(id);
        startThread([run = run] { run->cancel(); });
    }
    if (all && !cut.empty()) {
        Log::info("stop: " + std::to_string(cut.size()) + " job(s) still running after " +
                  std::to_string(stopLimitMs / 1000) + " s - canceled");
    }
}

void Driver::stopWhenIdle() {
    if (!stopping_ || !runners_.empty() || stopWaiters_.empty())
        return;
    if (stopTimer_) {
        MainActor::stopTimer(*stopTimer_);
        stopTimer_.reset();
    }
    for (const auto& waiter : std::exchange(stopWaiters_, {}))
        waiter->set_value();
}

// --- the USB cable ---

void Driver::usbChanged(const UsbState& state, const std::vector<std::string>& serials) {
    const bool serialsChanged = cableSerials_ != serials;
    cableSerials_ = serials;
    if (usb_.set(state))
        bump(rev_);
    if (serialsChanged)
        bump(dirRev_); // the printers one can choose from
    if (state.board)
        notices_->onBoard(*state.board);
    onUsbChanged.emit(state);
    onUsbFirmware.emit();
}

std::shared_ptr<JobRun> Driver::makeUsbRun(const std::shared_ptr<JobRecord>&, const std::string& serial,
                                           const std::string&) {
    UsbRun::Context context;
    context.settings = std::make_shared<AppSettings>(settings_.d);
    context.watch = usbWatch_;
    context.backlog = backlog_;
    context.userName = userName_;
    context.open = [](const JobDoc& doc) { return DocumentSource::open(doc); };
    context.holdEndLine = true;
    return std::make_shared<UsbRun>(std::move(context), serial);
}

// --- job actions ---

void Driver::cancel(const std::string& id) {
    auto job = store_->get(id);
    if (!job || job->isTerminal())
        return;
    canceledBeforeStart_.insert(id);
    if (auto run = runners_.find(id); run != runners_.end()) {
        // A run that ends meanwhile keeps its own key: its end is already on its way here.
        if (!job->markCanceling())
            return;
        jobChanged();
        startThread([run = run->second] { run->cancel(); });
        Log::info("job " + Log::escaped(id) + ": cancel requested (" +
                  (job->route() == "usb" ? "USB, in flight" : "in flight") + ")");
        return;
    }
    JobRules::cancelQueued(*job, nowMs());
    for (auto& [key, list] : queues_) {
        const auto before = list.size();
        std::erase_if(list, [&](const auto& queued) { return queued->id() == id; });
        if (list.size() != before) {
            canceledBeforeStart_.erase(id);
            backlog_->remove(id);
        }
    }
    jobChanged();
    Log::info("job " + Log::escaped(id) + ": cancel requested (not started - canceled)");
}

bool Driver::continueDuplex(const std::string& id) {
    auto run = runners_.find(id);
    if (run == runners_.end() || !run->second->continueDuplex())
        return false;
    Log::info("job " + Log::escaped(id) + ": the stack is in (the app's button)");
    return true;
}

std::shared_ptr<JobRecord> Driver::flipJob() const {
    for (const auto& job : jobs_) {
        if (job->flipping() && !job->isTerminal())
            return job;
    }
    return nullptr;
}

void Driver::dismiss(const std::string& id, bool keepDoc) {
    auto job = store_->get(id);
    if (!job || job->state() != JobState::failed)
        return;
    job->setState(JobState::canceled);
    job->setMessageKey("job.dismissed");
    job->setFinished(nowMs());
    if (!keepDoc)
        job->setDoc(std::nullopt);
    jobChanged();
}

void Driver::retry(const std::string& id) {
    auto job = store_->get(id);
    if (!job || !job->canRetry() || runners_.contains(id))
        return;
    job->setState(JobState::queued);
    job->setMessage("");
    job->setMessageKey("");
    job->setFinished(std::nullopt);
    job->setPagesPrinted(0);
    job->setPagesSent(0);
    job->setReprint(std::nullopt);
    if (job->printerSerial().size() != 12)
        job->setPrinterSerial(asciiUpper(chosenSerial()));
    const std::string s = serialOf(*job);
    if (!s.empty() && fwHeld_.contains(s))
        job->setMessageKey(fwJobKey);
    store_->update(job);
    canceledBeforeStart_.erase(id);
    publishJobs();
    onJobChanged.emit(job);
    Log::info("job " + Log::escaped(id) + ": print again");
    for (auto& [key, list] : queues_)
        std::erase_if(list, [&](const auto& queued) { return queued->id() == id; });
    dispatch(job);
}

bool Driver::printLostSheets(const std::string& id) {
    auto job = store_->get(id);
    const auto doc = job ? job->doc() : std::nullopt;
    const auto reprint = job ? job->reprint() : std::nullopt;
    if (!job || job->state() != JobState::failed || !doc || !doc->exists() || !reprint || reprint->empty())
        return false;
    std::vector<std::int64_t> indexes;
    for (auto page : *reprint)
        indexes.push_back(page - 1);
    const auto lone = static_cast<std::size_t>(DuplexSource::loneFronts(indexes));
    const std::vector<std::int64_t> main(indexes.begin(), indexes.end() - static_cast<std::ptrdiff_t>(lone));
    std::vector<std::string> ids;
    const std::int64_t now = nowMs();
    auto queueCopy = [&](std::vector<std::int64_t> pages, std::int64_t copies, bool duplex) {
        auto again = std::make_shared<JobRecord>(newJobId(now), job->name(), now);
        again->setRoute(job->route());
        again->setAutoRoute(job->autoRoute());
        JobDoc copy = *doc;
        copy.pages = std::move(pages);
        copy.copies = copies;
        copy.duplex = duplex;
        if (enqueue(again, copy, job->printerSerial(), true))
            ids.push_back(again->id());
    };
    if (!main.empty())
        queueCopy(main, 1, main.size() > 1);
    if (lone > 0)
        queueCopy({indexes.back()}, static_cast<std::int64_t>(lone), false);
    std::string pages;
    for (auto page : *reprint)
        pages += (pages.empty() ? "" : ",") + std::to_string(page);
    if (ids.empty())
        return false; // logged
    std::string queued;
    for (const auto& newId : ids)
        queued += (queued.empty() ? "" : ", ") + newId;
    Log::info("job " + Log::escaped(id) + ": the lost sheets (pages " + pages + ") printed again as " +
              queued);
    dismiss(id, true);
    return true;
}

void Driver::saveDefaultPrintOptions(const JobPrintOptions& options) {
    settings_.saveDefaultPrintOptions(options);
    bump(printDefaultsRev_);
}

// --- the driver's own jobs ---

std::optional<std::string> Driver::printTestSheet(SpoolWire::Route route) {
    const std::int64_t ms = nowMs();
    // Stored as a spooled document is: written whole into the incoming folder, then filed (moved
    // into a folder of its own in the jobs folder, synced with both folders) before the job is
    // stored, so no stored job ever names part of a sheet.
    const fs::path file = incomingDir_ / ("testsheet-" + std::to_string(ms) + ".pdf");
    try {
        if (!AppFolders::makePrivate(incomingDir_))
            throw StoreError("cannot make the folder " + incomingDir_.string());
        writeNewFile(file, TestSheet::buildPdf());
    } catch (const std::exception& error) {
        Log::error("test sheet", &error);
        return std::nullopt;
    }
    auto job = std::make_shared<JobRecord>("t" + std::to_string(ms), L10n::t("printer.testsheet.name"), ms);
    job->setRoute(route == SpoolWire::Route::usb ? "usb" : "wifi");
    JobDoc doc(std::string(JobDoc::pdf), {file.string()});
    if (!enqueue(job, doc, std::nullopt, false)) {
        std::error_code ignored;
        fs::remove(file, ignored); // the filing gave it back
        return std::nullopt;
    }
    return job->id();
}

} // namespace vantrel
