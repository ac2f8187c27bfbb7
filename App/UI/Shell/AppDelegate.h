// The app shell: everything of the app around the driver. Started once the driver exists, it runs
// the spool server that takes jobs from the CUPS backend, the tray icon and its menu, the main
// window with its keeper and the 250 ms window tick, the print-a-file hand-off, the login item and
// the first window; it takes what a second start of the app forwards (show the window, open a
// link). Main actor only; one object for the life of the process.
#pragma once

#include "Driver/Driver.h"
#include "Driver/SpoolServer.h"
#include "Root/DriverFeed.h"
#include "Root/RootView.h"
#include "Runtime/Signal.h"
#include "Screens/AboutScreen.h"
#include "Shell/Launch.h"
#include "Shell/MainWindow.h"
#include "Shell/PrintHandOff.h"
#include "Shell/TrayMenu.h"
#include "Shell/WindowKeeper.h"
#include "ShellModel/Shell.h"
#include "Updates/FwManager.h"
#include "Updates/SelfUpdater.h"

#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantrel {

class AppDelegate {
public:
    struct Options {
        Launch launch;
        std::filesystem::path home;      // the driver's folder
        std::filesystem::path program;   // this program's file (the login item is the installed one's)
        std::filesystem::path autostart; // the autostart file (Autostart::file())
        std::function<void()> quit;      // ends the app (the menu's Quit)
        bool spool = true;               // take jobs from the backend on the spool port
    };

    AppDelegate(Driver& driver, std::shared_ptr<Defaults> defaults, Options options);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The start-up after the driver: ends with the first window.
    void start();
    // What a second start of the app forwarded: its links open the join sheet, else the window.
    void forwarded(const std::vector<std::string>& args);
    // Links handed to the app: the first invitation among them (else the first) asks to join.
    void openUrls(const std::vector<std::string>& urls);
    // Stops taking jobs and printing (quit, logout, SIGTERM); call it from another thread while
    // the main loop still runs: a job in the intake finishes first, and the driver stops its runs
    // (Driver::stopPrinting) meanwhile. Returns once both are done and every run's end is stored.
    void stopSpool();
    // Stops listening to the driver and the window tick, before the driver goes.
    void detach();

    void updateIcon();

    Shell& shell() { return shell_; }
    WindowKeeper& keeper() { return keeper_; }
    TrayMenu* tray() { return tray_.get(); }
    MainWindow* window() { return window_.window(); }
    RootView* root() { return root_; }
    // Where the screens of other tabs, the firmware view and the join sheet plug into the window;
    // set before the window is first made.
    RootView::Slots& slots() { return slots_; }
    // The firmware manager, once started (the root view hosts its sheet, the screens read it).
    FwManager* fw() { return fw_.get(); }
    // The app's self-update, once started (the About screen shows it).
    SelfUpdater* selfUpdater() { return self_.get(); }

private:
    void makeRoot(MainWindow& window);
    void startFirmware();
    void startSelfUpdate();
    AboutScreen::Updater aboutUpdater();

    Driver& driver_;
    std::shared_ptr<Defaults> defaults_;
    Options options_;
    Shell shell_;
    std::unique_ptr<DriverFeed> feed_;
    RootView::Slots slots_;
    QPointer<RootView> root_;
    QtShellWindow window_;
    WindowKeeper keeper_;
    std::unique_ptr<SpoolServer> spool_;
    std::unique_ptr<TrayMenu> tray_;
    std::unique_ptr<PrintHandOff> handOff_;
    std::vector<Connection> bag_;
    std::unique_ptr<FwManager> fw_;
    Connection fwWatch_;
    Connection fwUiWatch_;
    std::unique_ptr<SelfUpdater> self_;
    QTimer tick_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vantrel
