// When the main window shows or hides itself.
//
// The app lives in the tray; its window opens by itself when a job of this computer starts or when a
// person is needed at the printer, and goes back to the tray by itself once printing is done and nobody
// uses it. This object decides that and does nothing else: the app shell reports what happens, carries
// out the answer (show without taking the focus, show and raise, hide to the tray) and logs a hide.
//
// Only a window the policy showed (`driverOwned`) is ever hidden, after a 2 s countdown that runs while
// the window is on its status tab, no job of this computer is active, no failure is pinned and the
// mouse is away (a mouse over the window starts the countdown over). A failure stays on screen until
// the user hides the window. Times are milliseconds on any clock the caller keeps (the shell's timer).
//
// Threads: the main thread only; no lock.
#pragma once

#include <cstdint>
#include <optional>

namespace vantrel {

enum class WindowPlace {
    tray,    // no window, or neither visible nor minimised
    taskbar, // minimised
    shown,   // visible and not minimised
};

enum class WindowAction {
    nothing,
    showPassive,  // show without taking the focus from the user's application
    showActive,   // show and bring the app to the front
    returnToTray, // hide back to the tray
};

class StatusWindowPolicy {
public:
    static constexpr std::int64_t hideAfterMs = 2000;

    // A job of this computer begins rendering or sending (once per job, when the setting asks for it).
    WindowAction jobStarted(WindowPlace place);
    // A job is held or failed (`failed` only for a failed job), waits for the stack to be turned or for
    // a forced firmware update, or a firmware update is forced: once per job and occasion.
    WindowAction needsPerson(WindowPlace place, bool failed);
    // The user opened the window from the menu, or any input event reached it.
    void userTouched();
    // The user closed or minimised the window.
    void userHid();
    // The window timer (every 0.25 s).
    WindowAction tick(std::int64_t nowMs, WindowPlace place, bool jobsActive, bool onStatusTab,
                      bool mouseOver);
    // Whole seconds left of the countdown (rounded up, at least 0), or nothing when none runs.
    std::optional<std::int64_t> secondsLeft(std::int64_t nowMs) const;

    bool driverOwned() const { return driverOwned_; }
    bool failurePinned() const { return failurePinned_; }

private:
    std::optional<std::int64_t> deadline_;
    bool driverOwned_ = false;
    bool failurePinned_ = false;
};

} // namespace vantrel
