// The main window's content: the header and the tab strip over the chosen tab's screen, the
// "Hides in N s" line while the window counts down, and over them whatever is open: the required-
// firmware view (86 down, so the header stays usable), the open header panel with the layer that
// closes it (so do Escape and another click on its button, as for a menu), and the two-sided turn
// guide. The join sheet is a window-modal dialog.
//
// Where other screens plug in (`Slots`): the printer, settings and about screens; the firmware view
// (a QWidget the root view places 86 down and sizes to the rest of the window while the firmware
// manager requires an update, or one it started still runs); the join sheet (a QDialog the root view
// opens window-modal while `Shell.join` holds a request, and whose end clears the request). Slots not
// filled show an empty page or nothing.
//
// The view reads everything from a `RootFeed` and redraws (at most once per turn of the event loop)
// whenever the feed, the shell's model or the language changes. Main actor only.
#pragma once

#include "Jobs/JobGroups.h"
#include "Jobs/NoticeCenter.h"
#include "Pictures/ArtPaths.h"
#include "Pictures/DuplexOverlay.h"
#include "Root/RootController.h"
#include "Runtime/Signal.h"
#include "StatusLogic/StatusModel.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QShortcut;
class QStackedWidget;

namespace vantrel {

class Header;
class StatusScreen;
class TabStrip;

// What the root view shows, read afresh at every redraw.
class RootFeed : public DuplexJobs {
public:
    virtual StatusModel status() const = 0;
    virtual std::vector<JobGroup> groups() const = 0;
    virtual std::string nameOf(const std::string& serial) const = 0;
    virtual std::string chosenSerial() const = 0;
    virtual NoticeCenter& notices() = 0;
    virtual std::int64_t rev() const = 0;
    // No language was picked by the user (the system's is followed).
    virtual bool languageAuto() const = 0;
    // A firmware update is on offer for the chosen printer (a dot on the printer tab).
    virtual bool firmwareOffer() const { return false; }
    // Anything above may have changed.
    Signal<> changed;
};

class RootView : public QWidget {
public:
    static constexpr int headerHeight = 86;

    struct Slots {
        std::function<QWidget*(QWidget* parent)> printerScreen;
        std::function<QWidget*(QWidget* parent)> settingsScreen;
        std::function<QWidget*(QWidget* parent)> aboutScreen;
        // The firmware manager: whether an update is required (none: not known), whether one runs,
        // and the view that asks for it, for the printer's name.
        std::function<std::optional<bool>()> firmwareRequired;
        std::function<bool()> firmwareRunning;
        std::function<QWidget*(QWidget* parent, const std::string& printerName)> firmwareView;
        // The join sheet for a request; the root view opens it window-modal.
        std::function<QDialog*(QWidget* parent, const JoinAsk& ask)> joinSheet;
    };

    struct Options {
        Panel startPanel = Panel::none;
        std::optional<std::string> startDuplex; // the still turn guide (debug builds)
        SecondsClock clock = wallSeconds;
        Slots slots;
    };

    RootView(Shell& shell, RootFeed& feed, RootController::Ports ports, Options options,
             QWidget* parent = nullptr);
    ~RootView() override;

    // Redraws now (the view also does so by itself after every change it hears of).
    void refresh();
    // Asks for a redraw at the next turn of the event loop.
    void refreshSoon();

    RootController& controller() { return controller_; }
    Header* header() const { return header_; }
    TabStrip* tabs() const { return tabs_; }
    StatusScreen* statusScreen() const { return status_; }
    QWidget* currentScreen() const;
    QLabel* autoHideLine() const { return autoHide_; }
    QWidget* panelLayer() const { return layer_; }
    // Escape, wherever the focus is in the window: closes the open panel, as it closes a menu.
    QShortcut* panelEscape() const { return escape_; }
    QWidget* panelWidget() const { return panel_; }
    QWidget* firmwareView() const { return firmware_; }
    QDialog* joinSheet() const { return join_; }
    DuplexGuide& duplexGuide() { return *duplex_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showPanel();
    std::string panelKey(Panel panel);
    void placeOverlays();
    void showFirmware();
    void showJoin();
    bool windowActive() const;

    Shell& shell_;
    RootFeed& feed_;
    Options options_;
    RootController controller_;
    Header* header_;
    TabStrip* tabs_;
    QStackedWidget* screens_;
    StatusScreen* status_;
    QLabel* autoHide_;
    QWidget* layer_;
    QShortcut* escape_;
    QPointer<QWidget> panel_;
    Panel panelShown_ = Panel::none;
    std::optional<std::string> revealShown_;
    double revealAt_ = 0; // when the shown reveal began, on the options' clock
    std::string panelKey_;
    QPointer<QWidget> firmware_;
    QPointer<QDialog> join_;
    std::optional<std::string> joinShown_;
    std::unique_ptr<DuplexGuide> duplex_;
    std::vector<Connection> bag_;
    int l10nToken_ = 0;
    bool pending_ = false;
    bool appeared_ = false;
    QPointer<QWidget> watchedWindow_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vantrel
