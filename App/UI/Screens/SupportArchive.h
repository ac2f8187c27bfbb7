// The support archive the About screen saves: "KEL-VANTREL-log-yyyyMMdd-HHmm.zip" (local time) on
// the Desktop, else in the home folder, holding the log files modified in the last 7 days (at or
// after now - 604,800 s, in the order the folder lists them, under their bare names) and, last, a
// five-line info file: the app's version, the system's name, the time, the chosen printer and the
// cable.
//
// `prepare` (main actor) lists the logs and writes the info file 0600 into the app's private
// temporary folder under a fresh name; `pack` (any thread, blocks) runs /usr/bin/zip with an
// argument list ("-j", "-q", the archive, the logs, the info file) and deletes the info file; `note`
// (main actor) turns the outcome into the screen's note and logs a success. A second save within
// the same minute names the same archive, which zip then updates: its entries are replaced by the
// newer files and none is lost. The archive is 0600, as the logs in it are; without the private
// temporary folder nothing is written and the save fails.
#pragma once

#include "Platform/PrinterSetup.h"
#include "Status/BoardInfo.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class SupportArchive {
public:
    static constexpr std::int64_t windowMs = 604'800'000; // 7 days
    static constexpr const char* zipProgram = "/usr/bin/zip";

    struct Facts {
        std::string version;
        std::string os;            // the system's name ("Debian GNU/Linux 12 (bookworm)")
        std::string printerSerial; // the chosen printer, empty when none
        std::optional<BoardInfo> board;
        bool usbConnected = false;
    };

    struct Job {
        std::filesystem::path archive;
        std::string name;    // the archive's file name
        bool inHome = false; // no Desktop folder: the home folder
        std::vector<std::filesystem::path> logs;
        std::filesystem::path info; // the info file (written, to be deleted)
        std::string infoError;      // why the info file could not be written whole (then no archive)
    };

    struct Note {
        std::string text;
        bool ok = false;
        bool operator==(const Note&) const = default;
    };

    // "KEL-VANTREL-log-20261217-0907.zip" for a wall time, local time zone.
    static std::string name(std::int64_t wallMs);
    // The entries of `folder` modified at or after `wallMs` - 7 days, in listing order; an
    // unreadable folder or date leaves entries out.
    static std::vector<std::filesystem::path> recentLogs(const std::filesystem::path& folder,
                                                         std::int64_t wallMs);
    // The five lines, each ended by a line feed.
    static std::string infoText(const Facts& facts, std::int64_t wallMs);
    // PRETTY_NAME of an os-release file, else "Linux".
    static std::string osName(const std::filesystem::path& osRelease = "/etc/os-release");
    // The app's private temporary folder (0700): $XDG_RUNTIME_DIR/kel-vantrel, else
    // $XDG_CACHE_HOME/kel-vantrel/tmp (~/.cache/...). Created when missing; empty when it cannot be.
    static std::filesystem::path privateTemp();

    // Steps on the main actor: the archive's place and name, the logs, the info file.
    static Job prepare(const std::filesystem::path& logFolder, const std::filesystem::path& desktop,
                       const std::filesystem::path& home, const std::filesystem::path& tempFolder,
                       const Facts& facts, std::int64_t wallMs);
    // Runs zip and deletes the info file. Blocks.
    static PrinterSetup::Result pack(const Job& job, const std::string& zip = zipProgram);
    // The note for the outcome; a success is logged.
    static Note note(const Job& job, const PrinterSetup::Result& result);
};

} // namespace vantrel
