// The main window's content: the status screen ready, printing, held, offline and relay-only, and
// each header panel open, drawn over a feed of our own with still animations.
#include "Jobs/JobGroups.h"
#include "Jobs/NoticeCenter.h"
#include "Root/RootView.h"
#include "ScreenRegistry.h"
#include "Shell/MainWindow.h"
#include "Status/StatusGeometry.h"
#include "Text/Counts.h"
#include "Text/L10n.h"
#include "Text/RemoteText.h"

#include <QApplication>

namespace vantrel::screens {

namespace {

// A fixed moment, so the sheen and the picture stand still.
double stillClock() {
    return 978307200.0 + 3.0;
}

// Answers the view from fixed values, so nothing changes between two refreshes. Only the model,
// the groups and the notices differ from picture to picture; groups_ is public so that render()
// can fill it after construction.
class StillFeed final : public RootFeed {
public:
    // The notices get a function that hands back its string unchanged.
    explicit StillFeed(StatusModel m) : m_(std::move(m)), notices_([](const std::string& s) { return s; }) {}
    StatusModel status() const override { return m_; }
    std::vector<JobGroup> groups() const override { return groups_; }
    std::string nameOf(const std::string&) const override { return "KEL VANTREL 2F"; }
    std::string chosenSerial() const override { return "A1B2C3D4E5F6"; }
    NoticeCenter& notices() override { return notices_; }
    std::int64_t rev() const override { return 1; }
    bool languageAuto() const override { return false; }
    bool firmwareOffer() const override { return true; }
    std::optional<std::string> flipJob() const override { return std::nullopt; }
    bool continueDuplex(const std::string&) override { return false; }

    std::vector<JobGroup> groups_;

private:
    StatusModel m_;
    NoticeCenter notices_;
};

// A function and not a constant, because the labels are looked up at the call and main switches
// the language between its two passes.
std::vector<Fact> leftFacts() {
    return {{L10n::t("fact.printer"), "KEL VANTREL 2F", std::nullopt},
            {L10n::t("fact.wifi"), "Office-5G", std::nullopt},
            {L10n::t("fact.firmware"), "2.4.1", std::nullopt}};
}

// Starts with both wifi and usb on; offline() and relay() switch them off afterwards. The title
// comes already translated from the caller.
StatusModel base(HeroMode mode, Palette::Argb accent, const std::string& title) {
    StatusModel m;
    m.mode = mode;
    m.accent = accent;
    m.title = title;
    m.wifi = true;
    m.usb = true;
    m.factsLeft = leftFacts();
    m.factsRight = {{L10n::t("fact.usb"), "A1B2C3D4E5F6", std::nullopt}};
    return m;
}

QueueLine line(std::int64_t n, std::string who, std::string name, std::int64_t pages, bool mine) {
    QueueLine l;
    l.n = n;
    l.who = std::move(who);
    l.name = std::move(name);
    l.pages = pages;
    l.mine = mine;
    l.tag = L10n::t(n == 1 ? "state.printing" : "status.local");
    if (mine)
        l.cancelId = "job-" + std::to_string(n);
    return l;
}

// The feed is filled completely before the view is built on it, because the view may read it from
// its constructor on.
QImage render(StatusModel m, Panel panel = Panel::none, bool withGroups = false) {
    StillFeed feed(std::move(m));
    if (withGroups) {
        auto job = std::make_shared<JobRecord>("20261216T100000000-abcdef", "Quarterly report.pdf", 0);
        job->setPrinterSerial("A1B2C3D4E5F6");
        job->setState(JobState::printing);
        job->setPages(10);
        job->setPagesPrinted(3);
        // No state is set here, so this job keeps the one a new JobRecord starts with.
        auto waiting = std::make_shared<JobRecord>("20261216T100100000-abcdef", "Poster.png", 0);
        waiting->setPrinterSerial("A1B2C3D4E5F6");
        auto failed = std::make_shared<JobRecord>("20261216T090000000-abcdef", "Invoice 2291.pdf", 0);
        // A different serial from the chosen one, so the groups cover a second printer, which the
        // naming function below calls "Front desk".
        failed->setPrinterSerial("B2C3D4E5F6A1");
        failed->setState(JobState::failed);
        failed->setMessageKey("job.unreachable");
        failed->setMessage("no route to host");
        feed.groups_ = JobGroups::build({job, waiting, failed}, "A1B2C3D4E5F6", [](const std::string& s) {
            return s == "A1B2C3D4E5F6" ? "KEL VANTREL 2F" : "Front desk";
        });
    }
    if (panel == Panel::bell) {
        auto& bell = feed.notices();
        // Fixed before the first event goes in, so that no notice takes its time from the real
        // clock.
        bell.now = [] { return std::int64_t{1'797'498'420'000}; };
        auto job = std::make_shared<JobRecord>("20261216T100000000-abcdef", "Quarterly report.pdf", 0);
        job->setPrinterSerial("A1B2C3D4E5F6");
        job->setState(JobState::printing);
        bell.onJob(*job);
        // The same record is reported a second time after the change, so the center sees a job
        // that was printing and then wants paper. The next job goes from printing to printed in
        // the same way.
        job->setStateKey("state.paper");
        bell.onJob(*job);
        auto done = std::make_shared<JobRecord>("20261216T090000000-abcdef", "Poster.png", 0);
        done->setPrinterSerial("A1B2C3D4E5F6");
        done->setState(JobState::printing);
        bell.onJob(*done);
        done->setState(JobState::printed);
        bell.onJob(*done);
        // The end is given against a present of 0, so 7 * 86400 is seven days ahead whatever the
        // day of the run.
        bell.onRemoteJoined("A1B2C3D4E5F6", "Studio laptop", RemoteText::until(7 * 86400, 0));
        // back() needs at least one notice, so this has to follow the events above. Marking a
        // single one leaves any others as they were.
        bell.markRead(bell.all().back().id);
    }
    // The view takes both the shell and the feed, so they are declared before it and outlive it.
    Shell shell;
    RootView view(
        shell, feed, {},
        RootView::Options{.startPanel = panel, .startDuplex = {}, .clock = stillClock, .slots = {}});
    view.setLayoutDirection(L10n::rightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    view.resize(MainWindow::width, MainWindow::height);
    view.refresh();
    // Delivers what the first refresh left in the event queue, such as layout requests, so the
    // second refresh and the grab work on settled sizes.
    QApplication::processEvents();
    view.refresh();
    return view.grab().toImage();
}

StatusModel ready() {
    auto m = base(HeroMode::ready, Palette::good, L10n::t("state.ready"));
    return m;
}

// The numbers have to agree by hand: a fraction of 0.4 is 2 of 5 pages, and cancelId "job-1" is
// what line() gives the first queue entry.
StatusModel printing() {
    auto m = base(HeroMode::printing, Palette::purple, L10n::t("status.live.printing.you"));
    m.sub = "Quarterly report.pdf";
    m.showBar = true;
    m.fraction = 0.4;
    m.pagesText = Counts::pagesOf(2, 5);
    m.cancelId = "job-1";
    m.wifiFlow = true;
    m.queue = {line(1, L10n::t("status.job.of.you"), "Quarterly report.pdf", 5, true),
               line(2, "mai @ studio", "Poster.png", 1, false), line(3, "tran @ office", "", 12, false)};
    m.more = 3;
    return m;
}

// The continueId names the same job as the only queue line, whose cancelId line() builds as
// "job-1".
StatusModel held() {
    auto m = base(HeroMode::attention, Palette::busy, L10n::t("state.paper"));
    m.sub = L10n::t("hint.paper");
    m.hold = L10n::t("status.live.held.you");
    m.continueId = "job-1";
    m.trayGate = true;
    m.queue = {line(1, L10n::t("status.job.of.you"), "Quarterly report.pdf", 5, true)};
    return m;
}

StatusModel offline() {
    auto m = base(HeroMode::offline, Palette::gray, L10n::t("state.offline"));
    m.wifi = false;
    m.usb = false;
    return m;
}

// Both fact lists are replaced, not extended, since those from base() speak of the Wi-Fi network
// and the USB serial, and this state has neither connection.
StatusModel relay() {
    auto m = base(HeroMode::ready, Palette::good, L10n::t("state.ready"));
    m.wifi = false;
    m.usb = false;
    m.cloud = true;
    m.factsLeft = {{L10n::t("fact.printer"), "KEL VANTREL 2F", std::nullopt},
                   {L10n::t("fact.link"), "KEL Cloud  \u00B7  " + L10n::t("health.slow"), Palette::busy}};
    // 3 * 3600 is 10800 seconds, three hours, measured from 0 rather than from the real time.
    m.factsRight = {{L10n::t("fact.left"), RemoteText::left(3 * 3600, 0, 0), Palette::good}};
    return m;
}

// The model is built inside the lambda, not captured, so its texts are translated anew in the
// language of each pass.
const Register rReady{"status", "ready", [] { return render(ready()); }};
const Register rPrinting{"status", "printing", [] { return render(printing()); }};
const Register rHeld{"status", "held", [] { return render(held()); }};
const Register rOffline{"status", "offline", [] { return render(offline()); }};
const Register rRelay{"status", "relay", [] { return render(relay()); }};
const Register rJobs{"panel", "jobs", [] { return render(printing(), Panel::jobs, true); }};
const Register rBell{"panel", "bell", [] { return render(ready(), Panel::bell); }};
// Opens its panel through the controller on a finished view instead of naming it as startPanel, so
// it cannot go through render() and sets up its own feed, shell and view.
const Register rLang{
    "panel", "lang", [] {
        StillFeed feed(ready());
        Shell shell;
        RootView view(shell, feed, {},
                      RootView::Options{
                          .startPanel = Panel::none, .startDuplex = {}, .clock = stillClock, .slots = {}});
        view.setLayoutDirection(L10n::rightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        view.resize(MainWindow::width, MainWindow::height);
        // Comes before the refresh, so that the refresh already finds the panel open.
        view.controller().open(Panel::lang);
        view.refresh();
        return view.grab().toImage();
    }};

} // namespace

} // namespace vantrel::screens
