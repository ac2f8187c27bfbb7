// The Settings tab with the print queue missing, installed and due for an update; the About tab
// with the self-updater in each of its phases, and with a saved support archive and the log shown.
// Each picture gets a driver of its own in a private folder, with no printer to reach; no program
// of the machine's printing system is run.
#include "Driver/Driver.h"
#include "ScreenDriver.h"
#include "ScreenRegistry.h"
#include "Screens/AboutScreen.h"
#include "Screens/SettingsScreen.h"
#include "Text/L10n.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace vantrel::screens {

namespace {

QImage framed(QWidget& w, QSize size) {
    w.setAttribute(Qt::WA_DontShowOnScreen);
    w.setLayoutDirection(QApplication::layoutDirection());
    w.resize(size);
    w.show(); // the layouts settle at this size before the picture
    QApplication::processEvents();
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(0xF6, 0xF6, 0xF6));
    w.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

QImage settings(std::optional<bool> installed, bool old) {
    ScreenDriver s("secondary");
    SettingsScreen::Options options;
    SettingsScreen screen(s.driver->settingsFace(), options);
    screen.load();
    if (installed)
        screen.model().queuesRead(*installed, old);
    screen.model().saved = old ? L10n::t("settings.saved") : std::string();
    screen.refresh();
    return framed(screen, {760, 900});
}

// A stand-in for the live log while the screen shows it.
QWidget* logStandIn(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setAutoFillBackground(true);
    QPalette p = box->palette();
    p.setColor(QPalette::Window, QColor(0xFA, 0xFA, 0xFA));
    box->setPalette(p);
    auto* layout = new QVBoxLayout(box);
    auto* lines = new QLabel(box);
    lines->setTextFormat(Qt::PlainText);
    lines->setText("2026-12-17 09:07:12.044 I printer: chosen A1B2C3D4E5F6 (192.168.1.40)\n"
                   "2026-12-17 09:07:13.310 I job 20261217T090713: 3 pages to A1B2C3D4E5F6\n"
                   "2026-12-17 09:07:21.902 I job 20261217T090713: printed");
    lines->setFont(QFont("monospace", 10));
    layout->addWidget(lines);
    layout->addStretch(1);
    return box;
}

QImage about(UpdatePhase phase, bool logShown) {
    ScreenDriver s("secondary");
    AboutScreen::Options options;
    options.version = "1.3.0";
    UpdateFacts facts;
    facts.phase = phase;
    facts.offered = "1.4.0";
    facts.percent = 37;
    facts.error = phase == UpdatePhase::failed ? "v1.4.0" : "the release server did not answer";
    facts.lastCheckMs = 1797498450000;
    options.updater.facts = [facts] { return facts; };
    options.logView = logStandIn;
    AboutScreen screen(s.driver->settingsFace(), options);
    if (logShown)
        screen.toggleLog();
    return framed(screen, {760, logShown ? 1500 : 1180});
}

const char* phaseName(UpdatePhase phase) {
    switch (phase) {
    case UpdatePhase::idle:
        return "idle";
    case UpdatePhase::checking:
        return "checking";
    case UpdatePhase::upToDate:
        return "uptodate";
    case UpdatePhase::pending:
        return "pending";
    case UpdatePhase::needsAdmin:
        return "needsadmin";
    case UpdatePhase::downloading:
        return "downloading";
    case UpdatePhase::installing:
        return "installing";
    case UpdatePhase::failed:
        return "failed";
    case UpdatePhase::noRelease:
        return "norelease";
    case UpdatePhase::error:
        return "error";
    case UpdatePhase::devBuild:
        return "devbuild";
    }
    return "?";
}

const Register settingsMissing{"settings", "queue-missing", [] { return settings(false, false); }};
const Register settingsInstalled{"settings", "queue-installed", [] { return settings(true, false); }};
const Register settingsDue{"settings", "queue-due", [] { return settings(true, true); }};

const bool aboutPhases = [] {
    for (int p = 0; p < updatePhaseCount; ++p) {
        const auto phase = static_cast<UpdatePhase>(p);
        registry().push_back(
            {"about", std::string("update-") + phaseName(phase), [phase] { return about(phase, false); }});
    }
    registry().push_back({"about", "log-shown", [] { return about(UpdatePhase::upToDate, true); }});
    return true;
}();

} // namespace

} // namespace vantrel::screens
