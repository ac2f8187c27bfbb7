// What the main window's root view decides, without Qt: the open header panel and the job the
// jobs panel is asked to bring into view, the printer directory's refresh loop while the jobs
// panel is open, the set of printers whose jobs are on view (the notices of those printers are
// made as read), whether the required-firmware view stays up, and the actions of the status
// screen and of the panels. The view tells it what happened and redraws when `changed` is called.
// Main actor only.
#pragma once

#include "Driver/FilePick.h"
#include "Root/Panel.h"
#include "ShellModel/Shell.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantrel {

class RootController {
public:
    // What the controller needs of the driver and the rest of the app (the app wires the driver;
    // tests give fakes).
    struct Ports {
        std::function<void()> markAllSeen; // the notice centre's
        std::function<void()> markAllRead;
        // Starts the printer directory's refresh loop, which runs while the token lives.
        std::function<std::shared_ptr<void>()> watchDirectory;
        // The serials whose jobs are on view (the driver's watch box).
        std::function<void(const std::set<std::string>&)> setWatched;
        std::function<void(const std::string& id)> cancel;
        // Queues a finished job again; true when it belongs elsewhere (nothing done).
        std::function<bool(const std::string& id)> printAgain;
        std::function<void(const std::string& id)> retry;
        // A failed job becomes canceled, "Dismissed", its document kept.
        std::function<void(const std::string& id)> dismiss;
        std::function<bool(const std::string& id)> printLostSheets;
        std::function<bool(const std::string& id)> continueDuplex;
        // Makes the print-a-file pick of a finished job's document away from the main actor (it
        // opens files); `done` comes back on the main actor, with none when it cannot be offered.
        using PickDone = std::function<void(std::shared_ptr<const FilePick>)>;
        std::function<void(const std::string& id, PickDone done)> fromJob;
        // Tells printer `serial` that the paper was taken out, away from the main actor; `done`
        // comes back on the main actor with the failure, if any.
        std::function<void(const std::string& serial, std::function<void(std::exception_ptr)> done)> trayOk;
        // Stores the picked language and makes it the current one.
        std::function<void(const std::string& code)> pickLanguage;
        // Runs `fn` on the main actor after `ms` milliseconds.
        std::function<void(std::int64_t ms, std::function<void()> fn)> after;
    };

    // How long "tray.failed" stays under the buttons.
    static constexpr std::int64_t trayFailedMs = 5000;

    RootController(Shell& shell, Ports ports, Panel start = Panel::none);
    ~RootController();
    RootController(const RootController&) = delete;
    RootController& operator=(const RootController&) = delete;

    // Called after every change of the controller's own state.
    std::function<void()> changed;

    Panel panel() const { return panel_; }
    const std::optional<std::string>& reveal() const { return reveal_; }
    bool directoryWatched() const { return watching_; }
    bool fwShown() const { return fwShown_; }
    bool trayFailed() const { return trayFailed_; }
    const std::string& watchedKey() const { return watchedKey_; }

    // Opens that panel (none closes all).
    void open(Panel panel);
    // A header button: opens its panel, or closes it when it is the open one.
    void toggle(Panel panel);
    // The view appeared.
    void appeared();
    // The driver's job revision changed.
    void revChanged();
    // The groups of the jobs panel (their serials in order), the window's activity and visibility:
    // the watched set follows.
    void viewChanged(const std::vector<std::string>& groupSerials, bool windowActive, bool visible);
    // Whether the required-update view is shown: required, or shown before and its update still
    // running. Remembers the answer for the next call.
    bool forceView(std::optional<bool> required, bool running);

    // The tab's screen: 0 status, 1 printer, 2 settings, anything else about.
    static int screenOf(long long tab);

    // --- actions ---
    void cancel(const std::string& id);
    void printAgain(const std::string& id);
    void dismiss(const std::string& id);
    void reprint(const std::string& id);
    void openJobs(const std::string& id);
    void pickLanguage(const std::string& code);
    void continueDuplex(const std::string& id);
    void trayOk(const std::string& serial);
    void printFile();

private:
    void printElsewhere(const std::string& id);
    void watchDirectory();
    void stopWatching();
    void notify();

    Shell& shell_;
    Ports ports_;
    Panel panel_;
    std::optional<std::string> reveal_;
    std::shared_ptr<void> dirWatch_; // the directory's refresh loop runs while it lives
    bool watching_ = false;
    bool fwShown_ = false;
    bool trayFailed_ = false;
    std::uint64_t trayFailure_ = 0; // counts failures, so only the last one's timer clears the line
    std::string watchedKey_;
    bool watchedSent_ = false;
    std::set<std::string> picking_; // jobs whose pick is being made
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vantrel
