/*
 * Decides which header panel is open and passes the user's choices on to the functions in Ports,
 * testing that one is set before calling it. Later panel changes go through open, which settles
 * the notices, the directory watch and the job to reveal before notify reports the change. The
 * constructor's start panel skips open, so appeared does that panel's opening work. Callbacks that
 * may come late hold a weak pointer to alive_ and test it before they touch the controller.
 */
#include "Root/RootController.h"

#include "Base/Log.h"

namespace vantrel {

namespace {

std::string failureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

RootController::RootController(Shell& shell, Ports ports, Panel start)
    : shell_(shell), ports_(std::move(ports)), panel_(start) {}

RootController::~RootController() {
    *alive_ = false;
}

void RootController::notify() {
    if (changed)
        changed();
}

// The range is tested before narrowing, so a huge value cannot wrap into 0 to 2. Tab 1 gives 1,
// while -1 and 7 give 3.
int RootController::screenOf(long long tab) {
    return tab >= 0 && tab <= 2 ? static_cast<int>(tab) : 3;
}

// Leaving the notices panel marks them read and opening it marks them seen; going from bell to
// bell is not leaving. A job to reveal is kept only when the jobs panel is the one opened.
void RootController::open(Panel p) {
    const Panel before = panel_;
    if (before == Panel::bell && p != Panel::bell && ports_.markAllRead)
        ports_.markAllRead();
    if (p == Panel::jobs) {
        panel_ = Panel::jobs;
    } else {
        reveal_.reset();
        panel_ = p;
        if (p == Panel::bell && ports_.markAllSeen)
            ports_.markAllSeen();
    }
    // The directory's refresh loop runs exactly while the jobs panel is open.
    if (panel_ == Panel::jobs)
        watchDirectory();
    else
        stopWatching();
    notify();
}

void RootController::toggle(Panel p) {
    open(panel_ == p ? Panel::none : p);
}

void RootController::watchDirectory() {
    if (watching_ || !ports_.watchDirectory)
        return;
    dirWatch_ = ports_.watchDirectory();
    watching_ = true;
}

void RootController::stopWatching() {
    watching_ = false;
    dirWatch_.reset();
}

void RootController::appeared() {
    if (panel_ == Panel::jobs)
        watchDirectory();
    if (panel_ == Panel::bell && ports_.markAllSeen)
        ports_.markAllSeen();
}

void RootController::revChanged() {
    if (panel_ == Panel::bell && ports_.markAllSeen)
        ports_.markAllSeen();
}

void RootController::viewChanged(const std::vector<std::string>& groupSerials, bool windowActive,
                                 bool visible) {
    std::string key;
    if (panel_ == Panel::jobs && windowActive && visible) {
        for (const auto& serial : groupSerials) {
            if (!key.empty())
                key += ',';
            key += serial;
        }
    }
    // The joined key holds back calls that would repeat the same list.
    if (key == watchedKey_)
        return;
    watchedKey_ = key;
    std::set<std::string> serials;
    std::size_t from = 0;
    // For "A,B" the first pass inserts A and moves on to index 2, the second inserts B and ends.
    // An empty key inserts nothing, so setWatched gets an empty set.
    while (from <= key.size()) {
        const std::size_t comma = key.find(',', from);
        const std::size_t end = comma == std::string::npos ? key.size() : comma;
        if (end > from)
            serials.insert(key.substr(from, end - from));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    if (ports_.setWatched)
        ports_.setWatched(serials);
}

// Once required, the view stays shown while running is true, even if required turns false or
// empty. When both are off it is hidden, and running alone does not bring it back.
bool RootController::forceView(std::optional<bool> required, bool running) {
    const bool shown = required.value_or(false) ? true : (fwShown_ && running);
    fwShown_ = shown;
    return shown;
}

void RootController::cancel(const std::string& id) {
    if (ports_.cancel)
        ports_.cancel(id);
}

void RootController::printAgain(const std::string& id) {
    if (!ports_.printAgain || !ports_.printAgain(id))
        return;
    open(Panel::none);
    printElsewhere(id);
}

void RootController::printElsewhere(const std::string& id) {
    if (shell_.filePick.get()) {
        if (shell_.frontPrintWindow)
            shell_.frontPrintWindow();
        return;
    }
    if (!ports_.fromJob) {
        if (ports_.retry)
            ports_.retry(id);
        return;
    }
    // Inserted before the call, so that a callback that comes at once finds the id to erase.
    if (!picking_.insert(id).second)
        return; // asked again while its pick is being made
    std::weak_ptr<bool> alive = alive_;
    ports_.fromJob(id, [this, alive, id](std::shared_ptr<const FilePick> pick) {
        if (alive.expired())
            return;
        // Erased ahead of the exits below, so that whatever the outcome the same job can be asked
        // for again.
        picking_.erase(id);
        if (shell_.filePick.get()) { // another file was picked meanwhile: its window stays
            if (shell_.frontPrintWindow)
                shell_.frontPrintWindow();
            return;
        }
        if (!pick) {
            if (ports_.retry)
                ports_.retry(id);
            return;
        }
        shell_.tab.set(0);
        shell_.filePick.set(std::move(pick));
    });
}

void RootController::dismiss(const std::string& id) {
    if (ports_.dismiss)
        ports_.dismiss(id);
}

void RootController::reprint(const std::string& id) {
    if (ports_.printLostSheets)
        ports_.printLostSheets(id);
}

// open notifies before the new id is stored, so a second notify is needed to make the revealed job
// known.
void RootController::openJobs(const std::string& id) {
    open(Panel::jobs);
    reveal_ = id;
    notify();
}

void RootController::pickLanguage(const std::string& code) {
    if (ports_.pickLanguage)
        ports_.pickLanguage(code);
    open(Panel::none);
}

void RootController::continueDuplex(const std::string& id) {
    if (ports_.continueDuplex)
        ports_.continueDuplex(id);
}

void RootController::printFile() {
    shell_.printFile();
}

void RootController::trayOk(const std::string& serial) {
    if (!ports_.trayOk)
        return;
    std::weak_ptr<bool> alive = alive_;
    ports_.trayOk(serial, [this, alive](std::exception_ptr error) {
        if (!error)
            return;
        Log::warn("tray gate: " + Log::escaped(failureText(error)));
        if (alive.expired())
            return;
        // The printer still waits: say so for a while under the buttons.
        trayFailed_ = true;
        // Numbered so that an older timer cannot end a newer message: if failure 2 comes while the
        // timer of failure 1 runs, that timer finds 1 unequal to 2 and leaves the message up.
        const std::uint64_t failure = ++trayFailure_;
        notify();
        if (ports_.after) {
            ports_.after(trayFailedMs, [this, alive, failure] {
                if (alive.expired() || failure != trayFailure_)
                    return;
                trayFailed_ = false;
                notify();
            });
        }
    });
}

} // namespace vantrel
