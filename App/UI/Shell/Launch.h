// What a start of the app asks for: the launch flags, the first window, the login item.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct Launch {
    bool tray = false;              // --tray: start without the window
    bool autostart = false;         // --autostart: started by the desktop's autostart file
    bool installed = false;         // --installed: never counts as a start at login
    bool afterUpdate = false;       // --after-update: started by the update of the copy before it
    bool help = false;              // --help or -h: print the usage and exit
    bool version = false;           // --version: print the version and exit
    std::vector<std::string> links; // every argument that is not a flag (links handed to the app)

    static Launch parse(const std::vector<std::string>& args);

    // What --help prints: the command line, the options and what a second start does. (--version
    // prints "kel-vantrel" and the app's version.)
    static std::string usage();

    bool atLogin() const { return autostart && !installed; }
};

// The tab the first window opens on, or nothing for no window: "startTab" when it holds a whole
// decimal number (an optional sign and digits, within 64 bits), whatever the launch; otherwise no
// window at login or with --tray, else the printer tab (1) with no printer chosen, the status
// tab (0) with one.
std::optional<long long> firstWindowTab(const std::optional<std::string>& startTab, const Launch& launch,
                                        const std::string& printerSerial);

// The desktop's autostart file for this app.
namespace Autostart {

inline constexpr const char* installedProgram = "/opt/kel-vantrel/bin/kel-vantrel";

// $XDG_CONFIG_HOME/autostart/kel-vantrel.desktop (else ~/.config/...); empty without either.
std::filesystem::path file();
// The file's text for `program`: TryExec names it too, so a desktop skips the item once the
// program is gone (the package removed).
std::string text(const std::string& program);

enum class Outcome { notInstalled, present, registered, failed };
// Writes the file when `program` is the installed copy and no file exists (the user may have
// switched an existing one off: it is never rewritten). Logs "login item: registered", or
// "login item: " and the reason.
Outcome registerItem(const std::filesystem::path& program, const std::filesystem::path& file);

} // namespace Autostart

} // namespace vantrel
