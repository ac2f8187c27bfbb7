/*
 * Publishes what the user asked for as state that the window's views watch: a finished file pick
 * or a join request.
 */
#include "ShellModel/Shell.h"

#include "Base/Random.h"

namespace vantrel {

void Shell::printFile() {
    if (filePick.get()) {
        if (frontPrintWindow)
            frontPrintWindow();
        return;
    }
    if (picking || !picker)
        return;
    // Set before the call, as a picker that answers at once would otherwise leave the flag stuck
    // on.
    picking = true;
    picker([this](std::optional<FilePick> pick) {
        picking = false;
        if (!pick)
            return;
        tab.set(0);
        filePick.set(std::make_shared<const FilePick>(std::move(*pick)));
    });
}

void Shell::askJoin(std::optional<std::string> link) {
    // The new id makes two requests with the same link compare unequal.
    join.set(JoinAsk{Random::uuid(), std::move(link)});
}

} // namespace vantrel
