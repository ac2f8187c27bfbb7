/*
 * Feeds job events, user actions and a timer to the window policy and carries out the actions it
 * returns. Events pass through once, which lets a key ask the policy a single time, and carry,
 * which turns the answer into a call on the window; tick does the same for the countdown. The show
 * and hide methods also keep the shell's values in step with the window. nowMs must be set; the
 * other hooks may be empty.
 */
#include "Shell/WindowKeeper.h"

#include "Base/Ascii.h"
#include "Base/Log.h"

namespace vantrel {

namespace {

// The message key of a job held back for a required firmware update.
constexpr std::string_view firmwareJobKey = "job.fwneeded";

} // namespace

WindowKeeper::WindowKeeper(Shell& shell, ShellWindow& window, Hooks hooks)
    : shell_(shell), window_(window), hooks_(std::move(hooks)) {}

void WindowKeeper::shown() {
    shell_.visible.set(true);
    if (hooks_.pollFast)
        hooks_.pollFast(true);
    if (hooks_.refresh)
        hooks_.refresh();
}

void WindowKeeper::openByPerson(std::optional<long long> tab) {
    if (tab)
        shell_.tab.set(*tab);
    policy_.userTouched();
    window_.showActive();
    shown();
    if (hooks_.openedByPerson)
        hooks_.openedByPerson();
}

void WindowKeeper::showPassive() {
    shell_.tab.set(0);
    // Read before the window appears, so pointerOver can tell a pointer that was already there
    // from one that moved.
    popCursor_ = window_.pointer();
    window_.showPassive();
    shown();
}

void WindowKeeper::showActive() {
    shell_.tab.set(0);
    popCursor_ = window_.pointer();
    window_.showActive();
    shown();
}

void WindowKeeper::hideToTray() {
    window_.hide();
    shell_.visible.set(false);
    // Clears a countdown that would otherwise stay in the shell until the next tick.
    shell_.autoHide.set(std::nullopt);
    if (hooks_.pollFast)
        hooks_.pollFast(false);
}

void WindowKeeper::closeRequested() {
    policy_.userHid();
    if (!hooks_.trayAvailable || hooks_.trayAvailable()) {
        hideToTray();
        return;
    }
    // Without a tray the window could not be found again: it goes to the taskbar instead.
    if (!toldNoTray_) {
        toldNoTray_ = true;
        Log::warn("status window: no tray to hide in, minimised instead");
    }
    window_.minimise();
    minimised();
}

void WindowKeeper::minimised() {
    policy_.userHid();
    shell_.visible.set(false);
}

void WindowKeeper::restored() {
    shell_.visible.set(true);
}

// Not a plain query: the first move seen inside the window forgets popCursor_. Raised with the
// pointer at 500, 300, it answers false while the pointer rests there, true at 501, 300, and from
// then on true at 500, 300 as well.
bool WindowKeeper::pointerOver() {
    if (window_.place() != WindowPlace::shown)
        return false;
    const ScreenPoint at = window_.pointer();
    if (!window_.contains(at))
        return false;
    if (!popCursor_)
        return true;
    if (*popCursor_ == at)
        return false;
    popCursor_.reset();
    return true;
}

void WindowKeeper::carry(WindowAction action) {
    switch (action) {
    case WindowAction::nothing:
        break;
    case WindowAction::showPassive:
        showPassive();
        break;
    case WindowAction::showActive:
        showActive();
        break;
    case WindowAction::returnToTray:
        hideToTray();
        Log::info("status window: closed to the menu bar (nothing touched it, printing done)");
        break;
    }
}

void WindowKeeper::tick() {
    const std::int64_t now = hooks_.nowMs();
    const bool active = hooks_.jobsActive && hooks_.jobsActive();
    const bool over = pointerOver();
    carry(policy_.tick(now, window_.place(), active, shell_.tab.get() == 0, over));
    std::optional<std::int64_t> left;
    // The place is asked again because carry may just have hidden or raised the window; any place
    // but shown clears the countdown.
    if (window_.place() == WindowPlace::shown)
        left = policy_.secondsLeft(now);
    shell_.autoHide.set(left);
}

void WindowKeeper::once(const std::string& key, const std::function<WindowAction(WindowPlace)>& ask) {
    // The key is used up even when the policy answers nothing, so the same event does not ask
    // again later.
    if (raisedFor_.insert(key).second)
        carry(ask(window_.place()));
}

void WindowKeeper::jobChanged(const JobRecord& job) {
    const std::string& id = job.id();
    const JobState state = job.state();
    const auto person = [this](bool failed) {
        return [this, failed](WindowPlace place) { return policy_.needsPerson(place, failed); };
    };
    // With the setting off no key is stored, so switching it on while the job is still being sent
    // can yet raise the window.
    if ((state == JobState::rendering || state == JobState::sending) &&
        (!hooks_.showWindowOnPrint || hooks_.showWindowOnPrint()))
        once(id + ":start", [this](WindowPlace place) { return policy_.jobStarted(place); });
    if (job.flipping() && !job.isTerminal())
        once(id + ":flip", person(false));
    if (state == JobState::failed)
        once(id + ":failed", person(true));
    else if (state == JobState::held)
        once(id + ":held", person(false));
    if (state == JobState::queued && job.messageKey() == firmwareJobKey)
        once(id + ":fw", person(false));
    if (job.isTerminal() && state != JobState::failed) {
        // The colon keeps job 12 from erasing the keys of job 123.
        const std::string prefix = id + ":";
        std::erase_if(raisedFor_, [&](const std::string& key) { return key.starts_with(prefix); });
    }
    if (hooks_.jobsChanged)
        hooks_.jobsChanged();
    tick();
}

void WindowKeeper::firmwareForced(const std::string& serial, const std::string& version) {
    // Upper case makes ab12 and AB12 one printer; the version in the key lets a different update
    // ask again.
    once("fw:" + asciiUpper(serial) + "|" + version,
         [this](WindowPlace place) { return policy_.needsPerson(place, false); });
}

} // namespace vantrel
