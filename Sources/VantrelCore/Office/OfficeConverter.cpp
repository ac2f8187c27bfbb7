/*
 * Turns Office documents into PDFs by running LibreOffice as a child process in private folders.
 * open() copies the source into a work folder and returns a session, whose layout() goes through
 * the converter's queue to one of two roads: a plain "--convert-to pdf" run, or a macro run that
 * reads an orders file and answers in a result file. The runs share one LibreOffice profile and
 * one orders file, so the ...Locked methods belong on the queue. A marker file in the profile
 * records that it has made a PDF before. After stop() a running child is ended and further runs
 * count as canceled.
 */
#include "Office/OfficeConverter.h"

#include "Base/Log.h"
#include "Base/PrivateFolders.h"
#include "Base/Random.h"
#include "Binary/ElfReader.h"
#include "Office/OfficeDocs.h"
#include "Office/OfficeLayout.h"
#include "Runtime/ChildProcess.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace fs = std::filesystem;

namespace {

// Only the presence of this file counts: warm() does not read the time that writeMarker() puts in
// it.
constexpr std::string_view warmMarker = "kel-warm";
// The macro's orders file in the profile's mail folder (written in two parts, as it is no text key).
constexpr std::string_view ordersFile = "job"
                                        ".txt";
// Work folders older than this were left by a crash.
constexpr std::int64_t staleSeconds = 24 * 60 * 60;

// 32 lower-case hexadecimal digits.
std::string newLayoutId() {
    return toHex(Random::uuidBytes());
}

// Reads errno, so it belongs right after the failed system call, before another call can overwrite
// it.
std::error_code lastError() {
    return {errno, std::generic_category()};
}

// Makes `dir` (one level) with mode 0700; an existing one must be a real folder of ours with
// no access for others. Throws otherwise.
void privateFolder(const fs::path& dir) {
    // A folder that is already there is no error yet; the checks below decide whether it will do.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw fs::filesystem_error("cannot make the folder", dir, lastError());
    }
    // lstat() looks at a link itself, not at its target, so a link to a folder fails the S_ISDIR
    // test below.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        throw fs::filesystem_error("cannot look at the folder", dir, lastError());
    }
    // 0077 covers the bits of the group and of others: mode 0750 leaves 0050 and is refused, 0700
    // leaves 0 and passes.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) {
        throw fs::filesystem_error("not a private folder of this user", dir,
                                   std::make_error_code(std::errc::permission_denied));
    }
}

// Makes `dir` and any missing parents, each new one 0700.
void makeFolders(const fs::path& dir) {
    fs::path at;
    if (auto error = makePrivateFolders(dir, &at)) {
        throw fs::filesystem_error("cannot make the folder", at, error);
    }
    // Follows links, so a link to a folder passes here although privateFolder() would refuse it.
    if (!fs::is_directory(dir)) {
        throw fs::filesystem_error("not a folder", dir, std::make_error_code(std::errc::not_a_directory));
    }
}

// A missing file counts as 0, just like an empty one, so "> 0" asks in one step whether a PDF is
// there and has content.
std::int64_t fileSize(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// Serves both clean-up and clearing old output before a run; a path that does not exist is fine,
// and other errors are dropped.
void removeQuietly(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
}

// The first 512 bytes of a program file; nothing when it cannot be read.
std::optional<Bytes> programHead(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    Bytes head(512);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // A file shorter than 512 bytes ends the read early, and gcount() tells how much came: a
    // 40-byte script gives a head of 40 bytes.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

// Sets mode 0600. A failure is ignored and does not stop the layout.
void privateFile(const fs::path& file) {
    std::error_code error;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, error);
}

// Only the file name, escaped, goes into the log, not the folder it lies in.
std::string nameOf(const OfficeSession& session) {
    return Log::escaped(session.source().filename().string());
}

std::string described(const std::exception& e) {
    return Log::escaped(describe(e));
}

OfficeConverter::Result failed(std::string key, std::optional<OfficeLayoutInfo> info = std::nullopt) {
    OfficeConverter::Result r;
    r.errorKey = std::move(key);
    r.info = std::move(info);
    return r;
}

OfficeConverter::Result cancelled() {
    OfficeConverter::Result r;
    r.canceled = true;
    return r;
}

OfficeConverter::Result laidOut(fs::path pdf, std::optional<OfficeLayoutInfo> info = std::nullopt) {
    OfficeConverter::Result r;
    r.pdf = std::move(pdf);
    r.info = std::move(info);
    return r;
}

} // namespace

OfficeConverter::Settings OfficeConverter::Settings::fromEnvironment() {
    Settings s;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is passed over and the home folder is used instead. With no home
    // folder either, cacheDir is left as it was, and workRoot() throws if it is empty.
    if (cache && *cache == '/') {
        s.cacheDir = fs::path(cache) / "kel-vantrel";
    } else if (const fs::path home = userHome(); !home.empty()) {
        s.cacheDir = home / ".cache" / "kel-vantrel";
    }
    // A variable that is set but empty counts as not set.
    if (const char* lo = std::getenv("VANTREL_LIBREOFFICE"); lo && *lo) {
        s.libreOffice = lo;
    }
    return s;
}

// clock_ is made from settings_ and queue_ from clock_, and members are initialised in the order
// of their declaration, so the class must declare them in this order. The parameter is already
// moved from when clock_ is set, hence settings_.clock.
OfficeConverter::OfficeConverter(Settings settings)
    : settings_(std::move(settings)), clock_(settings_.clock ? settings_.clock : Clock::current()),
      queue_("vantrel.office", clock_) {}

OfficeConverter::~OfficeConverter() = default;

OfficeConverter& OfficeConverter::shared() {
    // Built on the first call, so the environment is read once; variables changed later have no
    // effect on this converter.
    static OfficeConverter converter(Settings::fromEnvironment());
    return converter;
}

fs::path OfficeConverter::profileDir() const {
    return settings_.cacheDir / "libreoffice-profile";
}

fs::path OfficeConverter::convertDir() const {
    return settings_.cacheDir / "convert";
}

std::optional<fs::path> OfficeConverter::bundled() const {
    fs::path file = settings_.defaultSoffice;
    // A given path replaces the default altogether: if it does not lead to an executable file, the
    // default is not tried. A folder is taken as an installation, so "/opt/office" becomes
    // "/opt/office/program/soffice".
    if (settings_.libreOffice && !settings_.libreOffice->empty()) {
        file = *settings_.libreOffice;
        if (fs::is_directory(file)) {
            file /= "program/soffice";
        }
    }
    if (fs::is_regular_file(file) && ::access(file.c_str(), X_OK) == 0) {
        return file;
    }
    return std::nullopt;
}

std::optional<fs::path> OfficeConverter::soffice() const {
    auto file = bundled();
    if (!file) {
        return std::nullopt;
    }
    const auto head = programHead(*file);
    // Unreadable: accepted, the launch will tell. ELF must suit this machine; "#!" scripts
    // always run; anything else is left to the launch.
    if (head && Elf::header(*head) && !Elf::runs(*head)) {
        return std::nullopt;
    }
    return file;
}

bool OfficeConverter::warm() const {
    return fs::exists(profileDir() / warmMarker);
}

bool OfficeConverter::appleSilicon() {
#if defined(__aarch64__)
    return true;
#else
    return false;
#endif
}

// Judges by the first 512 bytes alone; an unreadable file gives nothing.
std::optional<std::vector<MachO::Arch>> OfficeConverter::archs(const fs::path& file) {
    const auto head = programHead(file);
    return head ? MachO::archs(*head) : std::nullopt;
}

std::optional<std::vector<MachO::Arch>> OfficeConverter::bundledArchs() const {
    const auto file = bundled();
    return file ? archs(*file) : std::nullopt;
}

std::int64_t OfficeConverter::now() const {
    return clock_->monotonicMs();
}

std::vector<std::string> OfficeConverter::baseArgs() const {
    std::vector<std::string> args(OfficeLayout::flags.begin(), OfficeLayout::flags.end());
    std::string profile = OfficeLayout::url(profileDir());
    // Drops one closing slash, so a URL ending in "profile/" is passed on ending in "profile".
    if (profile.ends_with('/')) {
        profile.pop_back();
    }
    args.push_back("-env:UserInstallation=" + profile);
    return args;
}

// LibreOffice names the PDF after the input's stem: "warmup.txt" gives "warmup.pdf" in outDir.
// warmLocked() and convertLocked() look for exactly that name.
std::vector<std::string> OfficeConverter::convertArgs(const fs::path& outDir, const fs::path& input) const {
    std::vector<std::string> args = baseArgs();
    args.insert(args.end(), {"--convert-to", "pdf", "--outdir", outDir.string(), input.string()});
    return args;
}

// Runs LibreOffice once and waits for it. "exited" says only that the process ended, not that it
// succeeded, so each caller looks for the output file itself. A program that could not be started
// gives notStarted, which the callers treat as an attempt without a PDF.
OfficeConverter::RunEnd OfficeConverter::run(const std::vector<std::string>& args, const fs::path& tempDir,
                                             const CancelFlag* flag) {
    if (stopped()) {
        return RunEnd::canceled;
    }
    const auto program = soffice();
    if (!program) {
        return RunEnd::notStarted;
    }
    // The profile's settings are secured before every launch; when that fails, LibreOffice is not
    // started at all.
    try {
        OfficeLayout::secureProfile(profileDir());
    } catch (const std::exception& e) {
        Log::warn("office: profile settings: " + described(e));
        return RunEnd::notStarted;
    }
    // The program's path is also argv[0], as is the custom; the given arguments follow it.
    std::vector<std::string> argv{program->string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::optional<ChildProcess> child;
    try {
        // With TMPDIR in the work folder, temporary files that LibreOffice leaves there go when
        // that folder is removed.
        child.emplace(program->string(), argv, std::vector<std::string>{"TMPDIR=" + tempDir.string()},
                      clock_);
    } catch (const std::exception& e) {
        Log::warn("office: could not start LibreOffice: " + described(e));
        return RunEnd::notStarted;
    }
    // The run ends on the layout's own cancel and on the app's quitting, whichever comes first.
    std::stop_source end;
    // Both callbacks hold a reference to `end`, so they must be declared after it: they are then
    // destroyed first, and a stop_callback's destructor waits for a call still running on another
    // thread.
    std::optional<std::stop_callback<std::function<void()>>> onCancel;
    if (flag) {
        onCancel.emplace(flag->token(), std::function<void()>([&end] { end.request_stop(); }));
    }
    // A stop_callback made on a token that is already stopped runs at once, so a stop that came
    // after the check at the top still ends the wait.
    const std::stop_callback<std::function<void()>> onStop(
        stopping_.get_token(), std::function<void()>([&end] { end.request_stop(); }));
    switch (child->wait(settings_.limitMs, end.get_token())) {
    case ChildProcess::End::timedOut:
        return RunEnd::timedOut;
    case ChildProcess::End::canceled:
        return RunEnd::canceled;
    case ChildProcess::End::exited:
        break;
    }
    return RunEnd::exited;
}

fs::path OfficeConverter::workRoot() {
    // With an empty cacheDir the paths below would be relative, and "convert" would land in
    // whatever the working directory happens to be.
    if (settings_.cacheDir.empty())
        throw fs::filesystem_error("no cache folder: neither XDG_CACHE_HOME nor a home folder is known",
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    makeFolders(settings_.cacheDir);
    const fs::path root = convertDir();
    privateFolder(root);
    // Sweeps once per converter, on first use. It compares with the system's wall clock because
    // file times are wall times: an entry last changed 25 hours ago goes, one changed 23 hours ago
    // stays.
    std::call_once(sweptOnce_, [&] {
        const std::time_t cutoff = std::time(nullptr) - staleSeconds;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(root, error)) {
            struct stat st {};
            if (::lstat(entry.path().c_str(), &st) == 0 && st.st_mtime < cutoff) {
                removeQuietly(entry.path());
            }
        }
    });
    return root;
}

// A marker that cannot be written raises no error here; warm() then stays false and the next macro
// layout warms up again.
void OfficeConverter::writeMarker() {
    const std::time_t seconds = static_cast<std::time_t>(clock_->wallMs() / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // The text takes 20 characters for a four-digit year, plus the closing zero, so 32 bytes are
    // enough.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::ofstream out(profileDir() / warmMarker, std::ios::trunc);
    out << text;
    out.close();
    privateFile(profileDir() / warmMarker);
}

void OfficeConverter::stop() {
    // request_stop() is true only for the first call, so the line is logged once. The stop reaches
    // a running child through the callback in run(), and it cannot be taken back.
    if (stopping_.request_stop()) {
        Log::info("office: stopped for quitting");
    }
}

void OfficeConverter::warmUpInBackground() {
    if (!available() || warm()) {
        return;
    }
    // A layout may warm the profile before the timer fires; warmLocked() checks for the marker
    // again and then does nothing.
    queue_.startTimer(settings_.warmDelayMs, false, [this] { warmLocked(); });
}

bool OfficeConverter::warmUp() {
    if (!available()) {
        return false;
    }
    // Waits for the result. Code already on the queue, such as macroLocked(), calls warmLocked()
    // directly instead.
    return queue_.call([this] { return warmLocked(); });
}

// Has LibreOffice convert a tiny text file, which sets up the profile on the way, and writes the
// marker only if a PDF came out. Returns true at once when the marker is already there.
bool OfficeConverter::warmLocked() {
    if (warm()) {
        return true;
    }
    if (!soffice() || stopped()) {
        return false;
    }
    fs::path dir;
    try {
        // Lies under the work root, so a folder left by a crash is swept like any other.
        dir = workRoot() / ("warmup-" + Random::uuid());
        privateFolder(dir);
        makeFolders(profileDir());
        std::ofstream out(dir / "warmup.txt", std::ios::binary);
        out << "KEL VANTREL";
        out.close();
        // Checked after close(), since a full disk may show only when the buffered text is written
        // out.
        if (!out) {
            throw fs::filesystem_error("cannot write", dir / "warmup.txt",
                                       std::make_error_code(std::errc::io_error));
        }
    } catch (const std::exception& e) {
        Log::warn("office: warm-up: " + described(e));
        // Still empty when workRoot() threw; there is nothing to remove then.
        if (!dir.empty()) {
            removeQuietly(dir);
        }
        return false;
    }
    const std::int64_t start = now();
    int runs = 0;
    bool done = false;
    while (runs < attempts && !done) {
        ++runs;
        // Only a cancel ends the loop early. A timeout or a failed start uses up one attempt, and
        // the next one follows.
        if (run(convertArgs(dir, dir / "warmup.txt"), dir, nullptr) == RunEnd::canceled) {
            break; // quitting
        }
        // A PDF of any size counts here, whereas the layouts want one with content.
        done = fileSize(dir / "warmup.pdf") > 0 || fs::exists(dir / "warmup.pdf");
    }
    if (done) {
        writeMarker();
    }
    Log::info("office: warm-up " + std::string(done ? "done" : "FAILED") + " in " + std::to_string(runs) +
              " run(s), " + std::to_string(now() - start) + " ms");
    removeQuietly(dir);
    return done;
}

// Returns a session, or null with errorKey set. A folder already made is removed again on failure,
// so a failed open leaves no copy of the document behind.
std::shared_ptr<OfficeSession> OfficeConverter::open(const fs::path& source,
                                                     std::optional<std::string>& errorKey) {
    errorKey.reset();
    if (!available()) {
        errorKey = "file.office.missing";
        return nullptr;
    }
    fs::path dir;
    try {
        const fs::path root = workRoot();
        dir = root / Random::uuid();
        privateFolder(dir);
        std::string ext = source.extension().string();
        // Lowers ASCII letters only, whatever the locale: ".DOCX" becomes ".docx".
        for (char& c : ext) {
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        // The fixed name keeps the source's own name out of LibreOffice's arguments and the PDF's
        // name. Without an extension the copy is called "document.", whose stem is still
        // "document", so convertLocked() looks for "document.pdf" either way.
        const fs::path input = dir / ("document" + (ext.empty() ? std::string(".") : ext));
        fs::copy_file(source, input);
        // copy_file() also copies the source's permissions, so the copy is narrowed to its owner
        // afterwards.
        privateFile(input);
        return std::make_shared<OfficeSession>(*this, source, dir, input);
    } catch (const std::exception& e) {
        Log::warn("office: " + Log::escaped(source.filename().string()) + ": " + described(e));
        if (!dir.empty()) {
            removeQuietly(dir);
        }
        errorKey = "file.unreadable";
        return nullptr;
    }
}

OfficeConverter::Result OfficeConverter::layout(OfficeSession& session, const OfficeOptions& options,
                                                std::shared_ptr<CancelFlag> cancel) {
    // call() waits for the result, so the references stay valid, and the `cancel` parameter keeps
    // the flag alive while the queue uses the bare pointer.
    return queue_.call([&] { return layoutLocked(session, options, cancel.get()); });
}

// Picks the road. The plain run is for a document that is no spreadsheet and has an automatic page
// turn; everything else goes to the macro first.
OfficeConverter::Result OfficeConverter::layoutLocked(OfficeSession& session, const OfficeOptions& options,
                                                      const CancelFlag* flag) {
    if (!soffice()) {
        return failed("file.office.missing");
    }
    // The layout may have waited behind others in the queue, so a cancel from that time is
    // honoured before any folder is made.
    if ((flag && flag->isCancelled()) || stopped()) {
        return cancelled();
    }
    // Every layout of a session writes to a folder of its own, out1, out2 and so on, so a new
    // layout does not overwrite the PDF of an earlier one.
    const fs::path outDir = session.workDir() / ("out" + std::to_string(session.nextLayout()));
    try {
        privateFolder(outDir);
        makeFolders(profileDir());
    } catch (const std::exception&) {
        return failed("file.office.failed");
    }
    if (options.turn == PageTurn::automatic && !session.spreadsheet()) {
        return convertLocked(session, outDir, flag);
    }
    MacroAnswer answer = macroLocked(session, options, outDir, flag);
    // The plain road takes no options. It may stand in only when none were chosen; otherwise the
    // user would get a PDF that silently ignores the choice, so the macro's error is returned
    // instead.
    if (!answer.plainMayFollow || !options.isDefault()) {
        return answer.result;
    }
    Log::info("office: " + nameOf(session) + ": laying it out by the plain road instead");
    return convertLocked(session, outDir, flag);
}

// Lays the document out through the macro: writes the orders, starts LibreOffice with the macro's
// URL and reads the result file. plainMayFollow is false once the answer is final, as after a
// cancel, a timeout, an empty document or a finished PDF.
OfficeConverter::MacroAnswer OfficeConverter::macroLocked(OfficeSession& session,
                                                          const OfficeOptions& options,
                                                          const fs::path& outDir, const CancelFlag* flag) {
    // With chosen options the message is about the layout, since the document might still convert
    // without them.
    const std::string refusedKey = options.isDefault() ? "file.office.failed" : "file.office.layout";
    if (!warmLocked()) {
        // warmLocked() returns false for a stop as well as for a failure; a stop must come out as
        // canceled, not as an error.
        if (stopped()) {
            return {cancelled(), false};
        }
        return {failed("file.office.failed"), true};
    }
    // Goes into the orders and again to parseResult() with the answer, which ties a result file to
    // this very layout.
    const std::string id = newLayoutId();
    const fs::path pdf = outDir / "document.pdf";
    const fs::path resultFile = outDir / "result.txt";
    try {
        OfficeLayout::install(profileDir());
        const fs::path mail = OfficeLayout::mailDir(profileDir());
        makeFolders(mail);
        const fs::path job = mail / ordersFile;
        // Written beside the final file and then renamed. Within one folder the rename replaces
        // the old orders in one step, so the macro finds either the old or the new orders, not
        // half a file.
        const fs::path temporary = mail / (std::string(ordersFile) + ".tmp");
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << OfficeLayout::jobText(id, session.input(), pdf, resultFile, options);
            out.close();
            if (!out) {
                throw fs::filesystem_error("cannot write", temporary,
                                           std::make_error_code(std::errc::io_error));
            }
        }
        privateFile(temporary);
        fs::rename(temporary, job);
    } catch (const std::exception& e) {
        Log::warn("office: layout set-up: " + described(e));
        return {failed("file.office.failed"), true};
    }

    const std::string name = nameOf(session);
    const std::int64_t start = now();
    std::vector<std::string> args = baseArgs();
    args.emplace_back(OfficeLayout::macroUrl);
    // Stands if every attempt ends without a PDF and without a refusal.
    MacroAnswer answer{failed(refusedKey), true};
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // Old output must go before each run, or a result or PDF left by the attempt before would
        // pass for this one's.
        removeQuietly(resultFile);
        removeQuietly(pdf);
        const RunEnd end = run(args, session.workDir(), flag);
        if (end == RunEnd::canceled) {
            answer = {cancelled(), false};
            break;
        }
        // Not tried again on either road: each further run could take the whole limit once more.
        if (end == RunEnd::timedOut) {
            Log::warn("office: " + name + ": no layout in " + std::to_string(settings_.limitMs / 1000) +
                      " s - stopped");
            answer = {failed("file.office.slow"), false};
            break;
        }
        std::optional<OfficeLayoutInfo> info;
        std::optional<std::string> error;
        std::ifstream in(resultFile, std::ios::binary);
        if (in) {
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            info = OfficeLayout::parseResult(text, id, error);
        }
        // Zero pages is a proper answer, so no PDF is looked for and no other attempt is made.
        if (info && info->pages == 0) {
            Log::info("office: " + name + ": nothing to print (" + options.key() + ")");
            answer = {failed("file.office.empty", info), false};
            break;
        }
        // Takes both a valid answer and a PDF with content. If only one of them is there, the loop
        // goes on to the next attempt.
        if (info && fileSize(pdf) > 0) {
            privateFile(pdf);
            Log::info("office: " + name + " -> PDF (" + officeKindName(info->kind) + ", " +
                      std::to_string(info->pages) + " page(s), " + options.key() + ") in " +
                      std::to_string(now() - start) + " ms (attempt " + std::to_string(attempt) + ")");
            answer = {laidOut(pdf, info), false};
            break;
        }
        // The macro ran and gave an error, so it is not asked again; the plain road may still be
        // tried.
        if (!info && error) {
            Log::warn("office: " + name + ": layout refused: " + Log::escaped(*error));
            answer = {failed(refusedKey), true};
            break;
        }
        Log::info("office: " + name + ": layout attempt " + std::to_string(attempt) + " made no PDF");
    }
    // Only the answer file goes; the PDF stays in outDir for the caller.
    removeQuietly(resultFile);
    return answer;
}

// The plain road: converts with LibreOffice's own defaults and returns no layout info. An attempt
// that leaves no PDF is repeated, while a cancel or a timeout ends it at once.
OfficeConverter::Result OfficeConverter::convertLocked(OfficeSession& session, const fs::path& outDir,
                                                       const CancelFlag* flag) {
    const std::string name = nameOf(session);
    const std::int64_t start = now();
    const fs::path pdf = outDir / (session.input().stem().string() + ".pdf");
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const RunEnd end = run(convertArgs(outDir, session.input()), session.workDir(), flag);
        if (end == RunEnd::canceled) {
            return cancelled();
        }
        if (end == RunEnd::timedOut) {
            Log::warn("office: " + name + ": no result in " + std::to_string(settings_.limitMs / 1000) +
                      " s - stopped");
            return failed("file.office.slow");
        }
        if (fileSize(pdf) > 0) {
            privateFile(pdf);
            Log::info("office: " + name + " -> PDF in " + std::to_string(now() - start) + " ms (attempt " +
                      std::to_string(attempt) + ")");
            // A finished PDF proves the profile works just as a warm-up does, so a later macro
            // layout can skip its warm-up.
            if (!warm()) {
                writeMarker();
            }
            return laidOut(pdf);
        }
        Log::info("office: " + name + ": attempt " + std::to_string(attempt) + " made no PDF");
    }
    return failed("file.office.failed");
}

// Keeps a reference to the converter, which must therefore outlive its sessions.
OfficeSession::OfficeSession(OfficeConverter& converter, fs::path source, fs::path workDir, fs::path input)
    : converter_(converter), source_(std::move(source)), workDir_(std::move(workDir)),
      input_(std::move(input)) {}

OfficeConverter::Result OfficeSession::layout(const OfficeOptions& options,
                                              std::shared_ptr<CancelFlag> cancel) {
    return converter_.layout(*this, options, std::move(cancel));
}

// Removes the copied input and every PDF laid out from it, so call it only when those PDFs are no
// longer needed.
void OfficeSession::dispose() {
    removeQuietly(workDir_);
}

bool OfficeSession::spreadsheet() const {
    return OfficeDocs::isSpreadsheet(source_.string());
}

// Counts from 1 under the lock, so two callers cannot get the same number and with it the same
// output folder.
std::int64_t OfficeSession::nextLayout() {
    std::lock_guard guard(lock_);
    return ++layouts_;
}

} // namespace vantrel
