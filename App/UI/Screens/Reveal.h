// Shows a file selected in the file manager: the session bus's
// org.freedesktop.FileManager1.ShowItems, else (no bus, no file manager that answers) xdg-open on
// the file's folder, started with an argument list. Returns at once; the bus call's answer comes
// on the main actor. Main actor only.
#pragma once

#include <QString>
#include <filesystem>
#include <string>

namespace vantrel {

class Reveal {
public:
    struct Options {
        QString busAddress;               // empty: the session bus
        std::string xdgOpen = "xdg-open"; // what opens the folder when the bus cannot
    };

    static void show(const std::filesystem::path& file, const Options& options);
    static void show(const std::filesystem::path& file) { show(file, Options{}); }
};

} // namespace vantrel
