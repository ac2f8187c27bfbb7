// Shows and hides the main window as print work comes and goes: tells the window policy what
// happens, carries out its answers, and remembers which events have already raised the window.
//
// The user opens the window (menu, second start, link): it comes to the front with the focus.
// The app raises it by itself for print work: passively when a job starts (the user's keyboard
// focus stays where it is), actively when a person is needed (held, failed, stack to turn,
// firmware). Each event raises it once, by its key: "ID:start", "ID:flip", "ID:held",
// "ID:failed", "ID:fw" and "fw:SERIAL|VERSION"; the keys of a job that printed or was canceled
// are forgotten, those of a failed job and the firmware keys stay. A window the app raised and
// nobody touched goes back to the tray 2 s after printing is done (the policy's countdown, told
// every 250 ms by `tick`). The pointer resting where it was when the app raised the window does
// not count as over it, so a window that popped up under a still pointer still hides.
//
// Main actor only. The window and everything the keeper asks of the app come in from outside,
// so tests drive it with a window of their own and a clock they step.
#pragma once

#include "Jobs/JobRecord.h"
#include "ShellModel/Shell.h"
#include "StatusLogic/StatusWindowPolicy.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace vantrel {

struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// The main window as the keeper sees it; made on its first show.
class ShellWindow {
public:
    virtual ~ShellWindow() = default;
    virtual WindowPlace place() const = 0;
    // Shows the window without taking the focus from the user's application and raises it.
    virtual void showPassive() = 0;
    // Shows the window (un-minimised), raises it and gives it the focus.
    virtual void showActive() = 0;
    virtual void hide() = 0;
    virtual void minimise() = 0;
    // The pointer, in screen coordinates, and whether the window's frame holds a point.
    virtual ScreenPoint pointer() const = 0;
    virtual bool contains(ScreenPoint point) const = 0;
};

class WindowKeeper {
public:
    struct Hooks {
        std::function<std::int64_t()> nowMs;     // the timer's clock
        std::function<bool()> showWindowOnPrint; // the setting
        std::function<bool()> jobsActive;        // some job is not final
        std::function<void(bool)> pollFast;      // poll the printer every second while shown
        std::function<void()> refresh;           // one refresh of the printer, not waited for
        std::function<void()> openedByPerson;    // firmware and app-update checks on opening
        std::function<bool()> trayAvailable;     // a tray host shows the icon
        std::function<void()> jobsChanged;       // the icon follows the jobs
    };

    WindowKeeper(Shell& shell, ShellWindow& window, Hooks hooks);

    // The user asked for the window (menu, second start, a link); `tab` switches to a tab.
    void openByPerson(std::optional<long long> tab);
    void showPassive();
    void showActive();
    void hideToTray();

    // The window's own events.
    void closeRequested();
    void minimised();
    void restored();
    // A press, key or wheel event reached the window.
    void touched() { policy_.userTouched(); }

    bool pointerOver();
    // Every 250 ms and after each job change.
    void tick();
    // Every changed job record.
    void jobChanged(const JobRecord& job);
    // A firmware update `version` is required for printer `serial`.
    void firmwareForced(const std::string& serial, const std::string& version);

    const StatusWindowPolicy& policy() const { return policy_; }
    const std::set<std::string>& raisedFor() const { return raisedFor_; }
    const std::optional<ScreenPoint>& popCursor() const { return popCursor_; }

private:
    void carry(WindowAction action);
    // Raises for `key` once: asks the policy only when the key is new.
    void once(const std::string& key, const std::function<WindowAction(WindowPlace)>& ask);
    void shown();

    Shell& shell_;
    ShellWindow& window_;
    Hooks hooks_;
    StatusWindowPolicy policy_;
    std::set<std::string> raisedFor_;
    std::optional<ScreenPoint> popCursor_;
    bool toldNoTray_ = false;
};

} // namespace vantrel
