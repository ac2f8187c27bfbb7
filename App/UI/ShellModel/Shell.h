// The main window's model, shared by the window's views and the app shell: the tab shown, the
// countdown before the window hides itself, whether it is on screen, the document waiting for
// the print-a-file window and a request to join a shared printer. Main actor only.
#pragma once

#include "Driver/FilePick.h"
#include "Runtime/Observable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantrel {

// A request to show the join sheet: a new id for the sheet and the invitation link.
struct JoinAsk {
    std::string id;
    std::optional<std::string> link;

    bool operator==(const JoinAsk&) const = default;
};

class Shell {
public:
    // Asks the user for files (the open panel) and calls back once, with a pick or nothing when
    // the user cancelled. Not set while printing a file is not part of this copy.
    using Picker = std::function<void(std::function<void(std::optional<FilePick>)> done)>;

    Observable<long long> tab{0};                     // 0 status, 1 printer, 2 settings, 3 about
    Observable<std::optional<std::int64_t>> autoHide; // seconds before the window hides itself
    // The pick the print-a-file window shows or is about to show; setting it opens that window.
    Observable<std::shared_ptr<const FilePick>> filePick;
    std::function<void()> frontPrintWindow; // brings the open print-a-file window forward
    Observable<bool> visible{false};        // on screen and not minimised
    Observable<std::optional<JoinAsk>> join;
    bool picking = false; // the open panel is up
    Picker picker;

    // Whether "Print a file…" can act.
    bool canPrintFile() const { return static_cast<bool>(picker); }
    // The user asked to print a file: brings an open print-a-file window forward, else opens one
    // open panel; a pick switches to the status tab and is published.
    void printFile();
    // A new join request for `link`.
    void askJoin(std::optional<std::string> link);
};

} // namespace vantrel
