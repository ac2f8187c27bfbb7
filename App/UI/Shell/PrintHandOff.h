// From a picked document to the print-a-file window and on to the driver. Every pick published in
// `Shell.filePick` opens one window (a second pick while one is open changes nothing); the
// window's print goes to the driver and, when nothing was queued, the window stays open with the
// copy kept; a window closed without printing removes the pick's private copy (never the kept
// files of a job printed again). Closing clears `Shell.filePick`. Main actor only.
#pragma once

#include "Driver/FilePick.h"
#include "Driver/PrintChoice.h"
#include "Runtime/Signal.h"
#include "ShellModel/Shell.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace vantrel {

// The print-a-file window as the hand-off sees it.
class PrintWindow {
public:
    virtual ~PrintWindow() = default;
    // Brings the window to the front with the focus, un-minimised.
    virtual void front() = 0;
    // Starts the window's work (its model's first look at the document).
    virtual void start() = 0;
};

class PrintHandOff {
public:
    // `print` answers whether a job was queued (the window then closes itself); `closed` tells
    // whether the window printed.
    using Print = std::function<bool(const PrintChoice& choice)>;
    using Closed = std::function<void(bool printed)>;
    using MakeWindow =
        std::function<std::unique_ptr<PrintWindow>(const FilePick& pick, Print print, Closed closed)>;

    struct Hooks {
        MakeWindow makeWindow; // not set while printing a file is not part of this copy
        std::function<bool(const FilePick&, const PrintChoice&)> printFile; // the driver's
        std::filesystem::path picked; // the folder of every pick's private copies
    };

    PrintHandOff(Shell& shell, Hooks hooks);
    ~PrintHandOff();
    PrintHandOff(const PrintHandOff&) = delete;
    PrintHandOff& operator=(const PrintHandOff&) = delete;

    bool open() const { return window_ != nullptr; }

private:
    void picked(const std::shared_ptr<const FilePick>& pick);

    Shell& shell_;
    Hooks hooks_;
    std::unique_ptr<PrintWindow> window_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Connection subscription_;
};

} // namespace vantrel
