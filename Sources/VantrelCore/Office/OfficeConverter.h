// Word and Excel documents to PDF through LibreOffice, run as a child process on a private
// profile. Two roads: the macro road (our layout macro applies the user's choices and
// reports pages and sheets) and the plain road (LibreOffice's own conversion).
//
// Every LibreOffice run of the process happens on one serial queue ("vantrel.office"),
// lasts at most `limitMs` (120 s) on the injectable clock, and is stopped with its whole
// process group on a cancel or the limit. Each opened document gets its own work folder
// under <cache>/kel-vantrel/convert/<UUID>/ (0700, checked to be ours); LibreOffice's
// temporary files go there too, never into the shared temporary folder. The profile
// (<cache>/kel-vantrel/libreoffice-profile) refuses document macros and link updates.
//
// Failures are localisation keys: "file.office.missing", "file.unreadable",
// "file.office.failed", "file.office.layout", "file.office.slow", "file.office.empty".
//
// Threads: `open` runs on the caller's thread; `layout` and `warmUp` block the caller
// until the queue has done the work; the CancelFlag may be set from any thread.
//
// Quitting: `stop()` (any thread) ends the run under way and every later one at once, so
// the queue empties in moments and the app never waits on LibreOffice at exit.
#pragma once

#include "Binary/MachOReader.h"
#include "Office/CancelFlag.h"
#include "Office/OfficeOptions.h"
#include "Runtime/Clock.h"
#include "Runtime/SerialQueue.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vantrel {

class OfficeSession;

class OfficeConverter {
public:
    struct Settings {
        // The app's cache folder (…/kel-vantrel): the profile and the work folders live here.
        std::filesystem::path cacheDir;
        // VANTREL_LIBREOFFICE: a program, or a folder that gets "program/soffice" appended.
        std::optional<std::string> libreOffice;
        std::filesystem::path defaultSoffice = "/usr/lib/libreoffice/program/soffice";
        std::int64_t limitMs = 120'000;
        std::int64_t warmDelayMs = 30'000;
        std::shared_ptr<Clock> clock; // Clock::current() when empty

        // $XDG_CACHE_HOME/kel-vantrel (or ~/.cache/kel-vantrel; none without a home folder, and
        // nothing is then laid out) and VANTREL_LIBREOFFICE.
        static Settings fromEnvironment();
    };

    struct Result {
        std::optional<std::filesystem::path> pdf; // only on success
        std::optional<std::string> errorKey;      // none on success and on cancel
        bool canceled = false;
        std::optional<OfficeLayoutInfo> info; // macro road only
    };

    static constexpr int attempts = 3;

    explicit OfficeConverter(Settings settings);
    ~OfficeConverter();
    OfficeConverter(const OfficeConverter&) = delete;
    OfficeConverter& operator=(const OfficeConverter&) = delete;

    // The process's converter, made from the environment on first use.
    static OfficeConverter& shared();

    std::filesystem::path profileDir() const;
    std::filesystem::path convertDir() const;
    // Where soffice would be, before the run check.
    std::optional<std::filesystem::path> bundled() const;
    // The soffice to run: `bundled` when it can run on this machine.
    std::optional<std::filesystem::path> soffice() const;
    bool available() const { return soffice().has_value(); }
    // The profile has been warmed (its marker exists).
    bool warm() const;
    // This machine is aarch64.
    static bool appleSilicon();
    // Mach-O architectures of `bundled` (none for Debian's script).
    std::optional<std::vector<MachO::Arch>> bundledArchs() const;
    static std::optional<std::vector<MachO::Arch>> archs(const std::filesystem::path& file);

    // Warms the profile on the queue `warmDelayMs` from now, unless unavailable or warm.
    void warmUpInBackground();
    // Warms the profile now (on the queue); false when it could not.
    bool warmUp();

    // A session for `source`, or nothing with `errorKey` set.
    std::shared_ptr<OfficeSession> open(const std::filesystem::path& source,
                                        std::optional<std::string>& errorKey);

    // Lays the session's document out with `options` (blocks until the queue has done it).
    Result layout(OfficeSession& session, const OfficeOptions& options, std::shared_ptr<CancelFlag> cancel);

    // The app is quitting: the warm-up or layout under way stops as a cancel does (its
    // process group ends), and every run after it answers canceled without starting.
    void stop();
    bool stopped() const { return stopping_.stop_requested(); }

private:
    enum class RunEnd { exited, timedOut, canceled, notStarted };
    struct MacroAnswer {
        Result result;
        bool plainMayFollow = false;
    };

    RunEnd run(const std::vector<std::string>& args, const std::filesystem::path& tempDir,
               const CancelFlag* flag);
    bool warmLocked();
    Result layoutLocked(OfficeSession& session, const OfficeOptions& options, const CancelFlag* flag);
    MacroAnswer macroLocked(OfficeSession& session, const OfficeOptions& options,
                            const std::filesystem::path& outDir, const CancelFlag* flag);
    Result convertLocked(OfficeSession& session, const std::filesystem::path& outDir, const CancelFlag* flag);
    std::vector<std::string> convertArgs(const std::filesystem::path& outDir,
                                         const std::filesystem::path& input) const;
    std::vector<std::string> baseArgs() const;
    // The work folders' parent, made or checked (a real folder of ours, 0700); stale work
    // folders are removed on first use. Throws std::filesystem::filesystem_error.
    std::filesystem::path workRoot();
    void writeMarker();
    std::int64_t now() const;

    Settings settings_;
    std::shared_ptr<Clock> clock_;
    std::once_flag sweptOnce_;
    std::stop_source stopping_;
    SerialQueue queue_;
};

class OfficeSession {
public:
    OfficeSession(OfficeConverter& converter, std::filesystem::path source, std::filesystem::path workDir,
                  std::filesystem::path input);

    // A layout with the options; see OfficeConverter::layout.
    OfficeConverter::Result layout(const OfficeOptions& options,
                                   std::shared_ptr<CancelFlag> cancel = nullptr);
    // Removes the work folder with everything in it.
    void dispose();

    bool spreadsheet() const;
    const std::filesystem::path& source() const { return source_; }
    const std::filesystem::path& workDir() const { return workDir_; }
    const std::filesystem::path& input() const { return input_; }
    // The number of the next output folder ("out1", "out2" …).
    std::int64_t nextLayout();

private:
    OfficeConverter& converter_;
    std::mutex lock_;
    std::int64_t layouts_ = 0;
    std::filesystem::path source_;
    std::filesystem::path workDir_;
    std::filesystem::path input_;
};

} // namespace vantrel
