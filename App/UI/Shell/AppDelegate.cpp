/*
 * Wires the driver to the window, the tray icon, the spool server, the print hand-off and the two
 * update managers. The constructor mostly stores callbacks: a factory builds the window when it is
 * first shown, and makeRoot then fills it with a view over feed_. start() makes the parts in the
 * order they need one another and ends with the first window. After that, window and job events go
 * to keeper_, and updateIcon() redraws the tray from the driver's current state. Teardown deletes
 * the views before the feed they read, and the self-updater before the firmware manager it points
 * to.
 */
#include "Shell/AppDelegate.h"

#include "Base/Config.h"
#include "Base/Log.h"
#include "Firmware/FwForceView.h"
#include "Office/OfficeConverter.h"
#include "Platform/Defaults.h"
#include "Remote/RemoteWire.h"
#include "Runtime/Clock.h"
#include "Runtime/MainActor.h"
#include "Screens/AboutScreen.h"
#include "Screens/LiveLogView.h"
#include "Screens/SettingsScreen.h"
#include "Shell/IconWatch.h"
#include "Shell/OpenDialogs.h"
#include "Shell/PrintFileSetup.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <future>

namespace vantrel {

namespace {

// Period of the timer that drives keeper_.tick(): 250 ms gives four ticks a second.
constexpr int tickMs = 250;

} // namespace

// The factory passed to window_ uses keeper_ and slots_, which are set up after it. That works
// because it runs on the first show, not here; showing the window from an initialiser would reach
// a keeper_ that does not exist yet.
AppDelegate::AppDelegate(Driver& driver, std::shared_ptr<Defaults> defaults, Options options)
    : driver_(driver), defaults_(std::move(defaults)), options_(std::move(options)), window_([this] {
          MainWindow::Events events;
          events.closeRequested = [this] { keeper_.closeRequested(); };
          events.minimised = [this] { keeper_.minimised(); };
          events.restored = [this] { keeper_.restored(); };
          events.touched = [this] { keeper_.touched(); };
          auto* window = new MainWindow(defaults_, std::move(events));
          makeRoot(*window);
          return window;
      }),
      keeper_(shell_, window_,
              WindowKeeper::Hooks{
                  .nowMs = [] { return Clock::current()->monotonicMs(); },
                  .showWindowOnPrint = [this] { return driver_.settings().showWindowOnPrint(); },
                  .jobsActive = [this] { return driver_.jobsActive(); },
                  .pollFast = [this](bool fast) { driver_.setPollFast(fast); },
                  .refresh = [this] { driver_.refreshSoon(false); },
                  .openedByPerson =
                      [this] {
                          // fw_ and self_ are null until start() has made them and again after
                          // detach(), so callbacks that can run outside that span test them first.
                          if (fw_)
                              fw_->checkOnOpen();
                          if (self_)
                              self_->windowShown();
                      },
                  .trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); },
                  .jobsChanged = [this] { updateIcon(); },
              }) {
    // The window hosts the firmware manager's sheet while an update is required or the one it
    // started runs.
    slots_.firmwareRequired = [this]() -> std::optional<bool> {
        // Without a manager the answer is nullopt, "not known", which differs from false, "not
        // required".
        return fw_ ? fw_->required() : std::nullopt;
    };
    slots_.firmwareRunning = [this] { return fw_ && fw_->ui().get().running(); };
    slots_.settingsScreen = [this](QWidget* parent) -> QWidget* {
        return new SettingsScreen(driver_.settingsFace(), SettingsScreen::Options{}, parent);
    };
    slots_.aboutScreen = [this](QWidget* parent) -> QWidget* {
        AboutScreen::Options about;
        about.updater = aboutUpdater();
        about.logView = [this](QWidget* frame) -> QWidget* { return new LiveLogView(driver_.log(), frame); };
        return new AboutScreen(driver_.settingsFace(), std::move(about), parent);
    };
    slots_.firmwareView = [this](QWidget* parent, const std::string& printerName) -> QWidget* {
        if (!fw_)
            return nullptr;
        auto* view = new FwForceView(parent);
        // The name is captured by value: the view keeps the one it was made with, even if the
        // printer's name changes later.
        view->bind(*fw_, [printerName] { return printerName; });
        return view;
    };
}

// The About screen's update line reads the self-updater; a copy still starting has none yet and
// shows the line of a copy without updates.
AboutScreen::Updater AppDelegate::aboutUpdater() {
    // The phase is carried over below by its number. This stops the build when one enum gains a
    // value at its end and the other does not; the order of the values in between must be kept
    // equal by hand.
    static_assert(static_cast<int>(SelfUpdater::Phase::devBuild) == updatePhaseCount - 1);
    AboutScreen::Updater updater;
    updater.facts = [this] {
        UpdateFacts facts;
        if (!self_) {
            facts.phase = UpdatePhase::devBuild;
            return facts;
        }
        facts.phase = static_cast<UpdatePhase>(static_cast<int>(self_->phase().get()));
        // With no manifest, facts.offered keeps its default, so the screen can tell "nothing
        // offered" from a version.
        if (const auto& manifest = self_->manifest().get())
            facts.offered = manifest->version;
        facts.percent = self_->percent().get();
        facts.error = self_->error().get();
        facts.lastCheckMs = self_->lastCheck().get();
        return facts;
    };
    updater.installNow = [this] {
        if (self_)
            self_->installNow();
    };
    // The signals' values are dropped: changed takes none, and a listener gets the new state by
    // calling facts. The caller holds the connections. Without a self-updater the list is empty,
    // so a screen made that early is not told when one appears.
    updater.watch = [this](std::function<void()> changed) {
        std::vector<Connection> connections;
        if (!self_)
            return connections;
        connections.push_back(self_->phase().connect([changed](const auto&) { changed(); }));
        connections.push_back(self_->manifest().connect([changed](const auto&) { changed(); }));
        connections.push_back(self_->percent().connect([changed](const auto&) { changed(); }));
        connections.push_back(self_->error().connect([changed](const auto&) { changed(); }));
        connections.push_back(self_->lastCheck().connect([changed](const auto&) { changed(); }));
        return connections;
    };
    return updater;
}

AppDelegate::~AppDelegate() {
    *alive_ = false;
    // The flag set above goes first, so a port report still queued for the main actor finds it
    // false and leaves the driver alone. The window is deleted before feed_, because the root view
    // holds a reference to the feed. The members left over are destroyed in reverse order of
    // declaration, which puts self_ before fw_.
    tick_.stop();
    bag_.clear();
    handOff_.reset();
    delete window_.window();
    feed_.reset();
}

void AppDelegate::makeRoot(MainWindow& window) {
    // The feed is made with the first window and kept for a later one, so the offer callback is
    // set once.
    if (!feed_) {
        feed_ = std::make_unique<DriverFeed>(driver_, shell_);
        feed_->setFirmwareOffer([this] {
            // Reports an offer for these three kinds alone; another kind, or no manager yet,
            // counts as none.
            if (!fw_)
                return false;
            const FwOfferKind offer = fw_->offer();
            return offer == FwOfferKind::network || offer == FwOfferKind::cableOnce ||
                   offer == FwOfferKind::cableOnly;
        });
    }
    // An unset key stays nullopt, so the root view can tell "never set" from an empty string.
    std::optional<std::string> startPanelSetting;
    if (defaults_->has("startPanel"))
        startPanelSetting = defaults_->string("startPanel");
    std::optional<std::string> startDuplex;
    if (defaults_->has("startDuplex"))
        startDuplex = defaults_->string("startDuplex");
    auto* root = new RootView(
        shell_, *feed_, feed_->ports([this](const std::string& id, RootController::Ports::PickDone done) {
            // The job is looked up by its id, and the result comes back through done rather than
            // as a return value.
            PrintFileSetup::fromJob(driver_, id, std::move(done));
        }),
        RootView::Options{.startPanel = startPanel(startPanelSetting),
                          .startDuplex = startDuplex,
                          .clock = wallSeconds,
                          .slots = slots_});
    window.setContent(root);
    // root_ is a QPointer and turns null when the window deletes its content, so the firmware
    // watches can test it before use.
    root_ = root;
}

void AppDelegate::detach() {
    // Stopped first, so that no tick reaches the keeper while the window and the managers are
    // taken down.
    tick_.stop();
    // The window's views read the driver: they go before it does.
    delete window_.window();
    feed_.reset();
    // The watches go before the manager: the forceRev callback uses fw_ without a null test, so it
    // must not fire once fw_ is reset.
    fwWatch_ = Connection();
    fwUiWatch_ = Connection();
    self_.reset(); // its tasks end before the firmware manager and the driver go
    fw_.reset();   // its tasks end before the driver goes
    bag_.clear();
}

// Call this once, on the main actor. The order matters: listeners are connected before the driver
// starts watching, the firmware manager exists before the self-updater that is given its pointer,
// and the first window comes after all of them, so opening it finds both managers.
void AppDelegate::start() {
    if (options_.spool) {
        SpoolServer::Options spoolOptions;
        // Told on the server's thread; the status screen follows on the main actor.
        spoolOptions.portHeld = [driver = &driver_, alive = std::weak_ptr<bool>(alive_)](bool held) {
            // The callback holds no `this`, only a weak reference to the flag. If the delegate is
            // gone by the time the post runs, lock() fails or the flag reads false, and the driver
            // is not touched.
            MainActor::tryPost([driver, alive, held] {
                if (const auto live = alive.lock(); live && *live)
                    driver->setPrintPortHeld(held);
            });
        };
        spool_ = std::make_unique<SpoolServer>(
            driver_.incomingDir(),
            [this](const SpoolWire::Header& header, const std::filesystem::path& file) {
                return driver_.take(header, file);
            },
            std::move(spoolOptions));
        spool_->start(); // a port held elsewhere is tried again until it is free
    }

    tray_ = std::make_unique<TrayMenu>(TrayMenu::Actions{
        .open = [this] { keeper_.openByPerson(std::nullopt); },
        .printFile =
            [this] {
                // The window is opened on tab 0, the status tab, before the print request goes
                // out.
                keeper_.openByPerson(0);
                shell_.printFile();
            },
        .canPrintFile = [this] { return shell_.canPrintFile(); },
        .testWifi = [this] { driver_.printTestSheet(SpoolWire::Route::wifi); },
        .testUsb = [this] { driver_.printTestSheet(SpoolWire::Route::usb); },
        .quit =
            [this] {
                // Options::quit may be empty, and calling an empty std::function throws.
                if (options_.quit)
                    options_.quit();
            },
    });
    // Draws the first icon: calls to updateIcon() before tray_ existed did nothing.
    updateIcon();

    handOff_ = std::make_unique<PrintHandOff>(
        shell_, PrintHandOff::Hooks{.makeWindow = PrintFileSetup::windows(driver_),
                                    .printFile =
                                        [this](const FilePick& pick, const PrintChoice& choice) {
                                            return driver_.printFile(pick, choice);
                                        },
                                    .picked = FilePicker::folder(options_.home)});

    shell_.picker = PrintFileSetup::picker(options_.home);

    // The log line is written before the warm-up is asked for, so "(warm)" means LibreOffice was
    // already warm at this point.
    auto& office = OfficeConverter::shared();
    const auto soffice = office.soffice();
    Log::info("office: LibreOffice " + (soffice ? soffice->string() : std::string("not in this copy")) +
              (office.warm() ? " (warm)" : ""));
    office.warmUpInBackground();

    // Connected before startWatching(), so that reports made as the watching begins are not
    // missed.
    bag_.push_back(driver_.onJobChanged.connect(
        [this](const std::shared_ptr<JobRecord>& job) { keeper_.jobChanged(*job); }));
    for (auto& connection : watchIcon(driver_, [this] { updateIcon(); }))
        bag_.push_back(std::move(connection));
    driver_.startWatching();
    startFirmware();
    startSelfUpdate();

    // The outcome can be dropped: registerItem logs its own failures, and a copy running from
    // another place is left unregistered.
    Autostart::registerItem(options_.program, options_.autostart);

    QObject::connect(&tick_, &QTimer::timeout, &tick_, [this] { keeper_.tick(); });
    tick_.start(tickMs);

    std::optional<std::string> startTab;
    if (defaults_->has("startTab"))
        startTab = defaults_->string("startTab");
    // This tests whether there is a tab, not its number: tab 0 still opens the window, and only
    // nullopt leaves it closed.
    if (auto tab = firstWindowTab(startTab, options_.launch, driver_.settings().printerSerial()))
        keeper_.openByPerson(*tab);
    // Links open the window even with --tray, since openUrls() brings it forward to ask about
    // joining.
    if (!options_.launch.links.empty())
        openUrls(options_.launch.links);
    // A non-empty "printFileDemo" setting opens the print dialog on that value at start.
    if (defaults_->has("printFileDemo") && !defaults_->string("printFileDemo").empty())
        PrintFileSetup::open(shell_, options_.home, defaults_->string("printFileDemo"));
}

void AppDelegate::startFirmware() {
    FwManager::Hooks hooks;
    const auto config = Config::shared();
    // A port set in the config wins; otherwise the protocol's own port and 80 are used.
    hooks.printerPort = config->printerPort().value_or(VtlProtocol::tcpPort);
    hooks.probePort = config->probePort().value_or(80);
    fw_ = std::make_unique<FwManager>(driver_, std::move(hooks));
    fw_->start();
    // An update that starts or ends shows or drops the sheet.
    fwUiWatch_ = fw_->ui().connect([this](const FwUi&) {
        if (root_)
            root_->refreshSoon();
    });
    // A required update brings the window forward once per printer and release (the keeper keeps
    // the keys).
    fwWatch_ = fw_->forceRev().connect([this](std::int64_t) {
        if (root_)
            root_->refreshSoon();
        const auto release = fw_->release();
        // required() has three states. Both false and nullopt differ from true, so a requirement
        // that is not yet known does not raise the window.
        if (fw_->required() != true || !release)
            return;
        // Raised as print work that needs a person is, not as the person's own opening: it is no
        // touch, and the checks made when a person opens the window (an app update's install
        // among them) wait for that person.
        keeper_.firmwareForced(driver_.settings().printerSerial(), release->version);
    });
}

void AppDelegate::startSelfUpdate() {
    // The hooks keep a plain pointer to the firmware manager, so self_ must be reset before fw_.
    // The two callbacks below are set before start(), so its first checks can already ask them.
    self_ = std::make_unique<SelfUpdater>(SelfUpdater::appHooks(driver_, fw_.get(), options_.quit));
    self_->windowVisible = [this] {
        const MainWindow* window = window_.window();
        // Qt counts a minimised window as visible, hence the second test.
        return window && window->isVisible() && !window->isMinimized();
    };
    self_->inDialog = [this] { return dialogOpen(shell_) || (handOff_ && handOff_->open()); };
    self_->start();
}

// Only the links count here: a second start with --tray and no link still shows the window.
void AppDelegate::forwarded(const std::vector<std::string>& args) {
    const Launch launch = Launch::parse(args);
    if (launch.links.empty())
        keeper_.openByPerson(std::nullopt);
    else
        openUrls(launch.links);
}

void AppDelegate::openUrls(const std::vector<std::string>& urls) {
    if (urls.empty())
        return;
    // Points into urls, which outlives this call. For a list of a plain link and two invitations
    // the second entry is chosen; with no invitation the first link is passed on as it is.
    const std::string* chosen = &urls.front();
    for (const auto& url : urls) {
        if (RemoteWire::parseInvite(url)) {
            chosen = &url;
            break;
        }
    }
    Log::info("remote: an invitation link was opened with this app");
    keeper_.openByPerson(std::nullopt);
    shell_.askJoin(*chosen);
}

void AppDelegate::stopSpool() {
    // Asked for before the spool is stopped, so the runs wind down while stop() waits for a job
    // being received, and the two waits overlap instead of adding up.
    std::future<void> printing = driver_.stopPrinting();
    if (spool_)
        spool_->stop();
    printing.wait();
}

void AppDelegate::updateIcon() {
    if (!tray_)
        return;
    // The look is worked out afresh from the driver's present state, so repeated calls or calls in
    // another order do no harm.
    tray_->show(trayLook(driver_.state(), driver_.usb(), driver_.jobs(), driver_.settings().printerSerial(),
                         driver_.notices().unseen()));
}

} // namespace vantrel
