/*
 * Turns the command line into a Launch, picks the tab of the first window from it, and writes the
 * desktop's login item. parse() feeds firstWindowTab(), where a valid saved tab outranks the
 * flags. registerItem() stands apart: it writes the item under a temporary name, flushes it, and
 * then claims the real name without replacing anything there.
 */
#include "Shell/Launch.h"

#include "Base/FolderSync.h"
#include "Base/Log.h"
#include "Base/PrivateFolders.h"
#include "Base/Random.h"
#include "Driver/AppFolders.h"
#include "SpoolWire/DescriptorIo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace vantrel {

namespace fs = std::filesystem;

// An unknown argument starting with "--" is ignored, while one with a single dash, such as "-x",
// is kept as a link.
Launch Launch::parse(const std::vector<std::string>& args) {
    Launch launch;
    for (const auto& arg : args) {
        if (arg == "--tray")
            launch.tray = true;
        else if (arg == "--autostart")
            launch.autostart = true;
        else if (arg == "--installed")
            launch.installed = true;
        else if (arg == "--after-update")
            launch.afterUpdate = true;
        else if (arg == "--help" || arg == "-h")
            launch.help = true;
        else if (arg == "--version")
            launch.version = true;
        else if (!arg.starts_with("--"))
            launch.links.push_back(arg);
    }
    return launch;
}

std::string Launch::usage() {
    return "Usage: kel-vantrel [--tray] [--autostart] [--installed] [--after-update] [LINK...]\n"
           "The KEL VANTREL tray app: it takes the jobs of the KEL_VANTREL print queue and prints them,\n"
           "and prints files of its own (\"Print a file…\" in its tray menu).\n"
           "One copy runs per user: a second start hands its links (brindle:// invitations) to the\n"
           "running copy, or has it show its window, and exits.\n"
           "\n"
           "  --tray          start without the window\n"
           "  --autostart     started by the desktop at login: no window\n"
           "  --installed     not a start at login, whatever --autostart says\n"
           "  --after-update  started by the app's own update: first wait for the copy it replaces\n"
           "  -h, --help      print this help and exit\n"
           "  --version       print the version and exit\n";
}

namespace {

// Stricter than strtoll alone, which would take leading blanks and stop at trailing text: " 5",
// "1a", "" and "+" all give nullopt, while "-3" gives -3.
std::optional<long long> wholeNumber(const std::string& text) {
    std::size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
    if (i == text.size())
        return std::nullopt;
    for (std::size_t j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9')
            return std::nullopt;
    }
    // strtoll leaves errno alone on success, so an old ERANGE would make a good number look too
    // large. 9223372036854775808 is one past the range and gives nullopt.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0')
        return std::nullopt;
    return value;
}

} // namespace

std::optional<long long> firstWindowTab(const std::optional<std::string>& startTab, const Launch& launch,
                                        const std::string& printerSerial) {
    // "2" opens tab 2 even with --tray; text that is no number, such as "1a", falls through to the
    // launch rules.
    if (startTab) {
        if (auto tab = wholeNumber(*startTab))
            return tab;
    }
    if (launch.atLogin() || launch.tray)
        return std::nullopt;
    return printerSerial.empty() ? 1 : 0;
}

namespace Autostart {

fs::path file() {
    fs::path config;
    // A relative XDG_CONFIG_HOME is passed over in favour of the home folder.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        config = xdg;
    else if (const fs::path home = AppFolders::userHome(); !home.empty())
        config = home / ".config";
    else
        return {}; // never a file relative to the current folder
    return config / "autostart" / "kel-vantrel.desktop";
}

std::string text(const std::string& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=KEL VANTREL\n"
           "TryExec=" +
           program +
           "\n"
           "Exec=" +
           program +
           " --autostart\n"
           "Icon=kel-vantrel\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Outcome registerItem(const fs::path& program, const fs::path& file) {
    // Compared as a path, not resolved: a link to the installed program under another name is
    // notInstalled.
    if (program != installedProgram)
        return Outcome::notInstalled;
    if (!file.is_absolute()) {
        Log::warn("login item: no folder for it (neither XDG_CONFIG_HOME nor a home folder is known)");
        return Outcome::failed;
    }
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as present. So does a path
    // that can't be examined, as its type is not not_found: in doubt nothing is written.
    if (fs::symlink_status(file, error).type() != fs::file_type::not_found)
        return Outcome::present;
    if (auto made = makePrivateFolders(file.parent_path())) {
        Log::warn("login item: " + made.message());
        return Outcome::failed;
    }
    // The text goes into a file of its own first and takes the item's name only once it is on
    // disk: a power cut never leaves an empty or half item, which would stand as the user's own
    // and never be written again.
    std::string tag;
    try {
        tag = Random::uuid();
    } catch (const std::exception& e) {
        Log::warn(std::string("login item: ") + e.what());
        return Outcome::failed;
    }
    // The temporary file sits in the same folder because neither a hard link nor a rename can
    // cross file systems.
    fs::path part = file;
    part += ".part-" + tag;
    // O_EXCL makes the open fail if the name exists, so no other file is written over.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        Log::warn("login item: " + std::generic_category().message(errno));
        return Outcome::failed;
    }
    const std::string body = text(program.string());
    // failure keeps the first error; the later steps neither run after it nor overwrite it, except
    // close, which must run regardless.
    int failure = writeAll(fd, body) ? 0 : errno;
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    // A link never replaces a name (nor does the rename a file system without links takes): a
    // file that appeared meanwhile is the user's and stays as it is.
    bool taken = false;
    if (failure == 0 && ::link(part.c_str(), file.c_str()) != 0) {
        // Reached when link failed. EEXIST means the name is taken; another error tries the
        // rename, which can itself end in EEXIST and then lands in the same branch below. The
        // temporary name is removed afterwards in each case.
        if (errno != EEXIST &&
            ::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0)
            failure = 0;
        else if (errno == EEXIST)
            taken = true;
        else
            failure = errno;
    }
    ::unlink(part.c_str());
    if (taken)
        return Outcome::present;
    if (failure != 0) {
        Log::warn("login item: " + std::generic_category().message(failure));
        return Outcome::failed;
    }
    (void)syncFolder(file.parent_path());
    Log::info("login item: registered");
    return Outcome::registered;
}

} // namespace Autostart

} // namespace vantrel
