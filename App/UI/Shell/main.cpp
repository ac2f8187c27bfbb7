// kel-vantrel [--tray] [--autostart] [--installed] [--after-update] [LINK...]: the tray app.
// --help and --version print the usage or the version and exit 0, whether a copy runs or not.
//
// One copy runs per user: a second start hands its arguments to the running copy (which shows
// its window or opens the link) and exits 0; a start by the self-update (--after-update) first waits
// up to 30 s for the copy it replaces to end. The running copy makes the driver, then the shell
// (spool server, tray icon, window), and runs until Quit in the tray menu, SIGTERM or SIGINT.
#include "Base/Config.h"
#include "Driver/AppFolders.h"
#include "Driver/AppVersion.h"
#include "Driver/Driver.h"
#include "Kit/Kel.h"
#include "Office/OfficeConverter.h"
#include "Platform/Defaults.h"
#include "Printer/PrinterScreen.h"
#include "Remote/JoinSheet.h"
#include "Runtime/MainActor.h"
#include "Shell/AppDelegate.h"
#include "Shell/QtExecutor.h"
#include "Shell/QtLanguage.h"
#include "Shell/SingleCopy.h"

#include <QApplication>
#include <QPalette>
#include <QSocketNotifier>
#include <QStyle>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

// The light look whatever the desktop's theme.
QPalette lightPalette() {
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Window, QColor(0xF6, 0xF6, 0xF6));
    palette.setColor(QPalette::WindowText, QColor(0x1A, 0x1A, 0x1A));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, QColor(0x1A, 0x1A, 0x1A));
    palette.setColor(QPalette::Button, QColor(0xF0, 0xF0, 0xF0));
    palette.setColor(QPalette::ButtonText, QColor(0x1A, 0x1A, 0x1A));
    palette.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xF0));
    palette.setColor(QPalette::ToolTipText, QColor(0x1A, 0x1A, 0x1A));
    palette.setColor(QPalette::Highlight, QColor(0x93, 0x27, 0x8F));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

fs::path thisProgram() {
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error);
}

} // namespace

int main(int argc, char** argv) {
    // The arguments may hold invitation links, which are secrets: once read they leave the
    // process's memory image (and /proc/PID/cmdline).
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
        std::memset(argv[i], 0, std::strlen(argv[i]));
    }
    const Launch launch = Launch::parse(args);
    if (launch.help || launch.version) {
        std::fputs((launch.help ? Launch::usage() : std::string("kel-vantrel ") + appVersion + "\n").c_str(),
                   stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // SIGTERM and SIGINT end the app through its event loop; every thread keeps them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    SingleCopy::Options copies;
    if (launch.afterUpdate)
        copies.waitForLock = SingleCopy::afterUpdateWait;
    auto claim = SingleCopy::claim(SingleCopy::defaultFolder(), args, copies);
    if (claim.forwarded)
        return 0;
    if (!claim.holder) {
        std::fprintf(stderr, "kel-vantrel: %s\n", claim.error.c_str());
        return 1;
    }

    Driver::Options options;
    try {
        options.configure(*Config::shared()); // the development ports and sweep, when set
    } catch (const ConfigError& e) {
        std::fprintf(stderr, "kel-vantrel: %s\n", e.what());
        return 1;
    }

    // Under X (also XWayland) the window can be raised without the focus and the pointer read.
    if (std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("kel-vantrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("KEL VANTREL"));
    QApplication::setDesktopFileName(QStringLiteral("kel-vantrel"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(lightPalette());
    Kel::styleAppScrollBars();
    // Qt's own words (the open panel's) and every window's direction follow the app's language,
    // which the driver sets from the saved choice.
    const QtLanguage qtLanguage;
    MainActor::install(std::make_shared<QtExecutor>());

    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    QSocketNotifier stopNotifier(stopFd, QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        signalfd_siginfo info{};
        [[maybe_unused]] const auto n = read(stopFd, &info, sizeof info);
        QApplication::exit(0); // quit() would ask the window, which never closes
    });

    auto defaults = Defaults::standard();
    options.home = AppFolders::home();
    options.defaults = defaults;
    // The app's folder must be this user's alone: anything else stops the app with one line.
    std::unique_ptr<Driver> driver;
    try {
        driver = std::make_unique<Driver>(std::move(options));
    } catch (const FolderNotOursError& e) {
        std::fprintf(stderr, "kel-vantrel: %s\n", e.what());
        MainActor::install(nullptr);
        close(stopFd);
        return 1;
    }

    AppDelegate::Options shellOptions;
    shellOptions.launch = launch;
    shellOptions.home = AppFolders::home();
    shellOptions.program = thisProgram();
    shellOptions.autostart = Autostart::file();
    shellOptions.quit = [] { QApplication::exit(0); };
    auto delegate = std::make_unique<AppDelegate>(*driver, defaults, std::move(shellOptions));
    // The Printer tab, over the driver, the firmware manager (once started) and the shell.
    {
        AppDelegate* shell = delegate.get();
        Driver* appDriver = driver.get();
        auto fw = [shell] { return shell->fw(); };
        shell->slots().printerScreen = [shell, appDriver, fw](QWidget* parent) -> QWidget* {
            return PrinterScreen::forApp(
                appDriver->printersFace(), fw, shell->shell(),
                PrinterScreen::appPieces(appDriver->printersFace(), appDriver->remoteFace(), fw), parent);
        };
    }
    delegate->start();
    // A join request (an invitation link opened with the app) shows the join sheet over the window.
    Connection joinSheets = JoinSheet::watch(delegate->shell(), driver->remoteFace(),
                                             [&delegate]() -> QWidget* { return delegate->window(); });

    auto alive = std::make_shared<bool>(true);
    claim.holder->listen([weak = std::weak_ptr<bool>(alive), &delegate](std::vector<std::string> forwarded) {
        MainActor::post([weak, &delegate, forwarded = std::move(forwarded)] {
            if (weak.lock())
                delegate->forwarded(forwarded);
        });
    });

    const int status = QApplication::exec();

    // A Word or Excel layout or the office warm-up under way ends now, not when LibreOffice does.
    OfficeConverter::shared().stop();

    // No second start is taken any more; a job in the intake finishes while the loop still runs.
    alive.reset();
    claim.holder.reset();
    bool stopped = false;
    std::thread stopper([&] {
        delegate->stopSpool();
        MainActor::post([&] { stopped = true; });
    });
    while (!stopped)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    stopper.join();
    // The driver goes first, while the shell that watched it no longer listens.
    delegate->detach();
    joinSheets.disconnect();
    driver.reset();
    delegate.reset();
    MainActor::install(nullptr);
    close(stopFd);
    return status;
}
