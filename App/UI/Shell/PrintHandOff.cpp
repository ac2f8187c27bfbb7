/*
 * Opens a window for a published pick, fronts it, starts it, and releases it when it reports that
 * it has closed. The callbacks handed out hold `alive_` weakly, so one that arrives after this
 * object is destroyed does nothing.
 */
#include "Shell/PrintHandOff.h"

#include "Runtime/MainActor.h"

namespace vantrel {

PrintHandOff::PrintHandOff(Shell& shell, Hooks hooks) : shell_(shell), hooks_(std::move(hooks)) {
    shell_.frontPrintWindow = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock() && window_)
            window_->front();
    };
    subscription_ =
        shell_.filePick.observe([this](const std::shared_ptr<const FilePick>& pick) { picked(pick); });
}

PrintHandOff::~PrintHandOff() {
    shell_.frontPrintWindow = nullptr;
}

void PrintHandOff::picked(const std::shared_ptr<const FilePick>& pick) {
    if (!pick || window_ || !hooks_.makeWindow)
        return;
    const std::weak_ptr<bool> alive = alive_;
    auto print = [this, alive, pick](const PrintChoice& choice) {
        return alive.lock() && hooks_.printFile && hooks_.printFile(*pick, choice);
    };
    auto closed = [this, alive, pick](bool printed) {
        if (!alive.lock())
            return;
        if (!printed)
            FilePicker::discard(*pick, hooks_.picked);
        // The window is still in its own call: it goes once that has returned.
        std::shared_ptr<PrintWindow> leaving(std::move(window_));
        // The empty task carries a reference to the window, which keeps it alive until the main
        // actor runs the task.
        MainActor::post([leaving] {});
        // Cleared last, when `window_` is already null, so `picked` can accept the next pick.
        shell_.filePick.set(nullptr);
    };
    window_ = hooks_.makeWindow(*pick, std::move(print), std::move(closed));
    if (!window_)
        return;
    window_->front();
    window_->start();
}

} // namespace vantrel
