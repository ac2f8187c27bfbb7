/*
 * Builds the main window's widgets once, then redraws them from the feed, the shell and the
 * controller in refresh(). Clicks change the shell or the controller; their change signals, like
 * those of the feed and the language, call refreshSoon(), which queues one refresh(). The header,
 * tabs, screens and countdown line sit in a column layout. The firmware view, click layer, panel
 * and turn guide lie above it, so placeOverlays() stacks them by hand as the last step of each
 * redraw.
 */
#include "Root/RootView.h"

#include "Kit/Kel.h"
#include "Kit/KitFont.h"
#include "Panels/BellPanel.h"
#include "Panels/JobsPanel.h"
#include "Panels/LangPanel.h"
#include "Root/Header.h"
#include "Root/TabStrip.h"
#include "Status/StatusScreen.h"
#include "Text/Counts.h"
#include "Text/L10n.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace vantrel {

namespace {

// The order is that of the titles refresh() gives the tab strip, which pairs titles and icons by
// index.
const std::vector<std::string>& tabIcons() {
    static const std::vector<std::string> icons{
        "M 2,12 L 6.5,12 L 9.5,5 L 14.5,19 L 17.5,12 L 22,12",
        "M 6.5,9 L 6.5,3.5 L 17.5,3.5 L 17.5,9 M 6.5,17.5 L 4,17.5 A 2,2 0 0 1 2,15.5 L 2,11 A 2,2 0 0 1 4,9 "
        "L 20,9 A 2,2 0 0 1 22,11 L 22,15.5 A 2,2 0 0 1 20,17.5 L 17.5,17.5 M 6.5,14 L 17.5,14 L 17.5,21 "
        "L 6.5,21 Z",
        "M 3,7 L 11,7 M 15,7 L 21,7 M 13,4.5 L 13,9.5 M 3,17 L 7,17 M 11,17 L 21,17 M 9,14.5 L 9,19.5",
        "M 12,2.5 A 9.5,9.5 0 1 1 11.99,2.5 Z M 12,11 L 12,17 M 12,7.4 L 12,7.6",
    };
    return icons;
}

// A code that is not in the language table gives "English".
std::string nativeName(const std::string& code) {
    for (const auto& language : L10n::languages) {
        if (language.code == code)
            return std::string(language.nativeName);
    }
    return "English";
}

// The layer under an open panel: takes every click below the header and closes the panel.
class PanelLayer : public QWidget {
public:
    PanelLayer(std::function<void()> onClick, QWidget* parent)
        : QWidget(parent), onClick_(std::move(onClick)) {}

protected:
    // Accepting the press keeps it from going on to the parent and makes Qt send the matching
    // release here.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Only a left button let go inside the layer counts, so a press dragged off it leaves the
        // panel open.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_)
            onClick_();
    }

private:
    std::function<void()> onClick_;
};

// Fills the place of a screen whose slot is empty, so the screens after it keep their index in the
// stack.
class WhitePage : public QWidget {
public:
    explicit WhitePage(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }
};

} // namespace

// The controller takes its start panel from options_, since the parameter has been moved from by
// then. This needs options_ to stay declared before controller_ in the class.
RootView::RootView(Shell& shell, RootFeed& feed, RootController::Ports ports, Options options,
                   QWidget* parent)
    : QWidget(parent), shell_(shell), feed_(feed), options_(std::move(options)),
      controller_(shell, std::move(ports), options_.startPanel) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new Header(Header::Actions{
                             .onJobs = [this] { controller_.toggle(Panel::jobs); },
                             .onBell = [this] { controller_.toggle(Panel::bell); },
                             .onLang = [this] { controller_.toggle(Panel::lang); },
                             .onBackground = [this] { controller_.open(Panel::none); },
                         },
                         options_.clock, this);
    column->addWidget(header_);
    tabs_ = new TabStrip([this](int index) { shell_.tab.set(index); }, this);
    column->addWidget(tabs_);

    screens_ = new QStackedWidget(this);
    status_ =
        new StatusScreen(StatusScreen::Actions{
                             .onCancel = [this](const std::string& id) { controller_.cancel(id); },
                             .onPrintFile = [this] { controller_.printFile(); },
                             .onContinue = [this](const std::string& id) { controller_.continueDuplex(id); },
                             .onTrayOk = [this] { controller_.trayOk(feed_.chosenSerial()); },
                         },
                         options_.clock, screens_);
    // A screen's index in the stack is the number screenOf() gives for its tab, so status goes in
    // first, then printer, settings and about.
    screens_->addWidget(status_);
    const auto& s = options_.slots;
    for (const auto* make : {&s.printerScreen, &s.settingsScreen, &s.aboutScreen})
        screens_->addWidget(*make ? (*make)(screens_) : new WhitePage(screens_));
    column->addWidget(screens_, 1);

    autoHide_ = new QLabel(this);
    autoHide_->setTextFormat(Qt::PlainText);
    autoHide_->setAlignment(Qt::AlignCenter);
    autoHide_->setContentsMargins(0, 5, 0, 5);
    autoHide_->setAutoFillBackground(true);
    QPalette line = autoHide_->palette();
    line.setColor(QPalette::Window, Kel::tab());
    line.setColor(QPalette::WindowText, Kel::muted());
    autoHide_->setPalette(line);
    autoHide_->hide();
    column->addWidget(autoHide_);

    // Kept out of the column: the layer has to cover the screens, not take room beside them.
    layer_ = new PanelLayer([this] { controller_.open(Panel::none); }, this);
    layer_->hide();
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_->setContext(Qt::WindowShortcut);
    // showPanel() enables it only while a panel is open; otherwise it would take Escape from
    // whatever else in the window uses the key.
    escape_->setEnabled(false);
    QObject::connect(escape_, &QShortcut::activated, this, [this] { controller_.open(Panel::none); });
    // Has to exist before the refresh() that ends this constructor, which already calls it.
    duplex_ = std::make_unique<DuplexGuide>(this, feed_, options_.clock);

    // Queued, not direct: the change can come from a click inside the panel, and refresh() may
    // delete that panel while its click handler is still running.
    controller_.changed = [this] { refreshSoon(); };
    bag_.push_back(feed_.changed.connect([this] { refreshSoon(); }));
    bag_.push_back(shell_.tab.connect([this](const long long&) { refreshSoon(); }));
    bag_.push_back(shell_.autoHide.connect([this](const std::optional<std::int64_t>&) { refreshSoon(); }));
    bag_.push_back(shell_.visible.connect([this](const bool&) { refreshSoon(); }));
    bag_.push_back(shell_.join.connect([this](const std::optional<JoinAsk>&) { refreshSoon(); }));
    std::weak_ptr<bool> alive = alive_;
    // This observer is not held by bag_, so its token is kept for the destructor to take it back.
    l10nToken_ = L10n::shared().observe([this, alive](const std::string&) {
        if (!alive.expired())
            refreshSoon();
    });
    // Tells the controller only of a new revision: with 7 remembered, a change that still reports
    // 7 does nothing, and one that reports 8 calls revChanged() once. The number sits behind a
    // shared pointer because the lambda's own captures are const.
    bag_.push_back(feed_.changed.connect([this, rev = std::make_shared<std::int64_t>(feed_.rev())] {
        if (feed_.rev() != *rev) {
            *rev = feed_.rev();
            controller_.revChanged();
        }
    }));
    refresh();
}

RootView::~RootView() {
    *alive_ = false;
    L10n::shared().unobserve(l10nToken_);
    if (watchedWindow_)
        watchedWindow_->removeEventFilter(this);
    duplex_.reset();
    // As a child of this widget the sheet would otherwise be deleted by QWidget's destructor,
    // after the members its finished handler uses are gone.
    if (join_)
        delete join_.data();
}

// The first call queues a redraw and later ones return until it has run, so a feed, tab and
// language change in the same turn cost one redraw.
void RootView::refreshSoon() {
    if (pending_)
        return;
    pending_ = true;
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, this, [this, alive] {
        if (alive.expired())
            return;
        // Cleared before the redraw, so that a change made during refresh() can queue another one.
        pending_ = false;
        refresh();
    });
}

bool RootView::windowActive() const {
    const QWidget* w = window();
    // A minimized window counts as inactive even if the system still reports it as active.
    return w && w->isActiveWindow() && !w->isMinimized();
}

QWidget* RootView::currentScreen() const {
    return screens_->currentWidget();
}

void RootView::refresh() {
    pending_ = false;
    const std::string code = L10n::shared().code();
    const auto groups = feed_.groups();
    const auto badge = JobGroups::badge(groups);

    header_->set(Header::Fields{
        .copyright = L10n::t("about.copyright"),
        .langName = nativeName(code),
        .langCode = code,
        .jobsCount = badge.count,
        .jobsHand = badge.needsPerson,
        .bellCount = feed_.notices().unseen(),
    });
    const int screen = RootController::screenOf(shell_.tab.get());
    // The clamp makes the 64-bit tab value fit an int without turning it into a real tab:
    // 9000000000 becomes 4, which matches none of the indices 0 to 3, so no tab is highlighted.
    tabs_->set({L10n::t("nav.jobs"), L10n::t("nav.printer"), L10n::t("nav.settings"), L10n::t("nav.about")},
               static_cast<int>(std::clamp<long long>(shell_.tab.get(), -1, 4)), tabIcons(),
               feed_.firmwareOffer() ? std::set<int>{1} : std::set<int>{});
    screens_->setCurrentIndex(screen);
    // A hidden status screen is not updated; choosing its tab causes a redraw, which gives it a
    // fresh model.
    if (screen == 0) {
        status_->setModel(feed_.status());
        status_->setTrayFailed(controller_.trayFailed());
    }
    if (const auto& n = shell_.autoHide.get()) {
        autoHide_->setFont(KitFont::font(12));
        autoHide_->setText(QString::fromStdString(L10n::t("window.autohide", Counts::seconds(*n))));
        autoHide_->show();
    } else {
        autoHide_->hide();
    }

    std::vector<std::string> serials;
    for (const auto& group : groups)
        serials.push_back(group.serial);
    // Passed on at each redraw, so a change of activation or visibility only has to ask for a
    // redraw.
    controller_.viewChanged(serials, windowActive(), shell_.visible.get());

    showFirmware();
    showPanel();
    duplex_->refresh(options_.startDuplex);
    showJoin();
    // Comes last because the calls above may have made widgets that still need a position and
    // their place in the stack.
    placeOverlays();
}

void RootView::showFirmware() {
    const auto& s = options_.slots;
    // With the slots not filled, the requirement is unknown and nothing is running.
    const bool shown = controller_.forceView(s.firmwareRequired ? s.firmwareRequired() : std::nullopt,
                                             s.firmwareRunning ? s.firmwareRunning() : false);
    // The view is made once and kept while shown, so the printer's name in it is the one chosen
    // when it appeared.
    if (shown && !firmware_ && s.firmwareView) {
        const std::string serial = feed_.chosenSerial();
        firmware_ = s.firmwareView(this, feed_.nameOf(serial));
        if (firmware_)
            firmware_->show();
    } else if (!shown && firmware_) {
        delete firmware_.data();
    }
}

// What the open panel shows: it is made again only when this changes (a click is not lost to a
// redraw that changes nothing of it).
std::string RootView::panelKey(Panel panel) {
    // The size belongs to the key because a panel is built for a fixed width and greatest height:
    // code "de" in a 900 by 640 window starts the key with "de|900x640".
    std::string key = L10n::shared().code() + "|" + std::to_string(width()) + "x" + std::to_string(height());
    if (panel == Panel::jobs) {
        // A job or group value that the panel starts to show has to be added here as well, or its
        // change will not rebuild the panel.
        for (const auto& group : feed_.groups()) {
            key += "|" + group.serial + ":" + feed_.nameOf(group.serial) + "/" + group.stateKey + "/" +
                   std::to_string(static_cast<int>(group.health)) + (group.viewed ? "v" : "");
            for (const auto& job : group.jobs)
                key += "," + job->id() + "/" + std::to_string(static_cast<int>(job->state())) + "/" +
                       job->messageKey() + "/" + std::to_string(job->pagesPrinted()) + "/" +
                       std::to_string(job->pages()) + "/" + job->stateKey() + (job->flipping() ? "f" : "") +
                       "/" + job->message() + "/" +
                       std::to_string(job->reprint() ? job->reprint()->size() : 0);
        }
    } else if (panel == Panel::bell) {
        // An unresolved notice is written as -1, so its resolving changes the key.
        for (const auto& notice : feed_.notices().all())
            key += "|" + std::to_string(notice.id) + (notice.read ? "r" : "") + (notice.seen ? "s" : "") +
                   std::to_string(static_cast<int>(notice.state)) + "/" +
                   std::to_string(notice.resolvedAt.value_or(-1));
    } else if (panel == Panel::lang) {
        key += feed_.languageAuto() ? "|auto" : "";
    }
    return key;
}

void RootView::showPanel() {
    const Panel want = controller_.panel();
    const std::string key = want == Panel::none ? std::string() : panelKey(want);
    // The last condition rebuilds a panel that is wanted but whose widget is gone.
    if (want == panelShown_ && controller_.reveal() == revealShown_ && key == panelKey_ &&
        (panel_ || want == Panel::none))
        return;
    panelKey_ = key;
    if (panel_)
        delete panel_.data();
    panelShown_ = want;
    // The start time is taken only when another job is revealed, not when the panel is rebuilt: a
    // reveal begun at 100 s is still passed as 100 after a rebuild at 102 s. The comparison needs
    // the old revealShown_, so that is updated afterwards.
    if (controller_.reveal() != revealShown_ && controller_.reveal())
        revealAt_ = options_.clock ? options_.clock() : wallSeconds();
    revealShown_ = controller_.reveal();
    layer_->setVisible(want != Panel::none);
    escape_->setEnabled(want != Panel::none);
    if (want == Panel::none)
        return;
    const int w = width();
    const int h = height();
    // A window 900 wide gives the jobs panel 440 and the bell panel 400; at 420 the jobs panel
    // shrinks to 404.
    const int panelWidth = std::min(w - 16, want == Panel::bell ? 400 : 440);
    // A height of 640 leaves 640 - 86 - 60 = 494; at 250 the result would be 104, so the floor of
    // 160 applies.
    const int maxHeight = std::max(160, h - headerHeight - 60);
    switch (want) {
    case Panel::jobs:
        panel_ = new JobsPanel(
            feed_.groups(), [this](const std::string& serial) { return feed_.nameOf(serial); }, panelWidth,
            maxHeight, controller_.reveal(),
            JobsPanel::Actions{
                .onCancel = [this](const std::string& id) { controller_.cancel(id); },
                .onRetry =
                    [this](const std::shared_ptr<JobRecord>& job) { controller_.printAgain(job->id()); },
                .onDismiss = [this](const std::string& id) { controller_.dismiss(id); },
                .onReprint = [this](const std::string& id) { controller_.reprint(id); },
            },
            options_.clock, revealAt_, this);
        break;
    case Panel::bell:
        panel_ = new BellPanel(
            feed_.notices(), panelWidth, maxHeight,
            [this](const std::string& id) { controller_.openJobs(id); }, feed_.rev(), this);
        break;
    case Panel::lang:
        panel_ = new LangPanel(
            L10n::shared().code(), feed_.languageAuto(),
            [this](const std::string& code) { controller_.pickLanguage(code); }, this);
        break;
    case Panel::none:
        break;
    }
    if (panel_)
        panel_->show();
}

void RootView::showJoin() {
    const auto& ask = shell_.join.get();
    if (!ask) {
        if (join_) {
            // The request is already gone here, so the finished signal that close() may send finds
            // nothing to clear.
            joinShown_.reset();
            join_->close();
            join_->deleteLater();
        }
        return;
    }
    // The sheet for this request was already made; redraws must leave it alone.
    if (joinShown_ == ask->id || !options_.slots.joinSheet)
        return;
    if (join_) {
        // The replaced sheet must no longer report its end to this view.
        join_->disconnect(this);
        join_->deleteLater();
    }
    // Set before the slot is called, so a slot that returns null is not asked again at each
    // redraw.
    joinShown_ = ask->id;
    join_ = options_.slots.joinSheet(this, *ask);
    if (!join_)
        return;
    join_->setWindowModality(Qt::WindowModal);
    // A copy, as the request in the shell may be replaced before the sheet ends.
    const std::string id = ask->id;
    QObject::connect(join_, &QDialog::finished, this, [this, id] {
        // Clears only its own request: if B has replaced A by the time A's sheet ends, B stays.
        if (shell_.join.get() && shell_.join.get()->id == id)
            shell_.join.set(std::nullopt);
    });
    // Returns at once, unlike exec(); the end arrives through the finished signal.
    join_->open();
}

// Each raise() puts its widget on top, so the order of the calls is the stacking: firmware view,
// click layer, panel, turn guide.
void RootView::placeOverlays() {
    const int w = width();
    const int h = height();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (firmware_) {
        firmware_->setGeometry(0, headerHeight, w, h - headerHeight);
        firmware_->raise();
    }
    layer_->setGeometry(0, headerHeight, w, h - headerHeight);
    layer_->raise();
    if (panel_) {
        const QSize size = panel_->size();
        // Keeps 19 from the trailing edge: a 440 wide panel in a 900 wide window starts at 441, or
        // at 19 when the layout runs right to left.
        const int x = rtl ? 19 : w - 19 - size.width();
        panel_->move(x, 90);
        panel_->raise();
    }
    if (auto* overlay = duplex_->overlay())
        overlay->raise();
}

void RootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

void RootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The view may have been moved to another window since it was last shown, so the filter moves
    // with it.
    if (window() != watchedWindow_) {
        if (watchedWindow_)
            watchedWindow_->removeEventFilter(this);
        watchedWindow_ = window();
        if (watchedWindow_ && watchedWindow_ != this)
            watchedWindow_->installEventFilter(this);
    }
    // The controller hears this once in the view's life, not each time the window is shown again.
    if (!appeared_) {
        appeared_ = true;
        controller_.appeared();
    }
    refreshSoon();
}

bool RootView::eventFilter(QObject* watched, QEvent* event) {
    // Both events can change what windowActive() answers. The filter returns false so that the
    // window still handles them itself.
    if (watched == watchedWindow_ &&
        (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange))
        refreshSoon();
    return false;
}

} // namespace vantrel
