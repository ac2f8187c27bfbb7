// The app shell's states: the tray icon with its tooltip for each printer and job situation, the
// tray menu, the open panel of "Print a file", and the bare main window.
#include "Kit/Kel.h"
#include "Kit/KitFont.h"
#include "Platform/Defaults.h"
#include "PrivateFolder.h"
#include "ScreenRegistry.h"
#include "Shell/MainWindow.h"
#include "Shell/PrintFileSetup.h"
#include "Shell/TrayIconArt.h"
#include "Shell/TrayMenu.h"

#include <QCoreApplication>
#include <QListView>
#include <QPainter>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vantrel::screens {

namespace {

// The values are given by position, so a change in the order of MachineState's fields must be
// followed here.
MachineState readyState() {
    return {Severity::ok, "state.ready", true, MachineFault::none, BoardJobPhase::idle};
}

// Each record gets the same id and title; only the state tells the pictures apart.
std::shared_ptr<JobRecord> job(JobState state) {
    auto record = std::make_shared<JobRecord>("20261216T100000000-abcdef", "Quarterly report.pdf", 0);
    record->setState(state);
    return record;
}

// The icon as a tray shows it at 48 px, with its tooltip beside it.
QImage trayState(const TrayLook& look) {
    const QString tip = QString::fromStdString(look.tooltip);
    const QFont font = KitFont::font(13);
    // The icon takes 8 to 56 and the text starts at 72, with 16 spare at the right: a tooltip 200
    // pixels wide gives an image of 288. Measured with the font that draws it, so the text is not
    // cut.
    const int width = 72 + QFontMetrics(font).horizontalAdvance(tip) + 16;
    QImage image(width, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xF6, 0xF6, 0xF6));
    QPainter p(&image);
    p.drawImage(8, 8, TrayIconArt::image(Kel::colorFromHex(trayDotColor(look.dot)), look.bell, 48));
    p.setFont(font);
    p.setPen(Kel::ink());
    p.drawText(QRect(72, 0, width - 72, 64), Qt::AlignVCenter | Qt::AlignLeft, tip);
    return image;
}

// The lambdas below use it without a capture, as it lives at namespace scope, and they run only
// once main has started.
const std::string serial = "A1B2C3D4E5F6";

const Register none{"tray", "none",
                    [] { return trayState(trayLook(MachineState::offline(), {}, {}, "", 0)); }};
const Register ready{"tray", "ready", [] { return trayState(trayLook(readyState(), {}, {}, serial, 0)); }};
const Register printing{
    "tray", "printing",
    [] { return trayState(trayLook(readyState(), {}, {job(JobState::printing)}, serial, 0)); }};
const Register held{"tray", "held",
                    [] { return trayState(trayLook(readyState(), {}, {job(JobState::held)}, serial, 0)); }};
// Differs from "ready" only in the last argument, 2 instead of 0.
const Register unseen{"tray", "unseen", [] { return trayState(trayLook(readyState(), {}, {}, serial, 2)); }};
const Register menu{"tray", "menu", [] {
                        TrayMenu::Actions actions;
                        actions.canPrintFile = [] { return false; };
                        TrayMenu tray(actions);
                        // The titles come before adjustSize, because their widths decide the
                        // menu's size. The menu is grabbed without being popped up, so nothing
                        // else would size it.
                        tray.retitle();
                        tray.menu().adjustSize();
                        return tray.menu().grab().toImage();
                    }};
// The "Print a file" open panel over a folder of two documents, Qt's own words in the language.
const Register openPanel{"printfile", "open-panel", [] {
                             // Declared before the panel, so the folder is removed only after the
                             // panel is gone.
                             const PrivateFolder folder("vantrel-screens-open");
                             // The stream is a temporary that closes at the end of the statement,
                             // so the file is complete before the panel looks into the folder.
                             std::ofstream(folder.path() / "Quarterly report.pdf") << "%PDF-1.4\n";
                             std::ofstream(folder.path() / "Holiday.png") << "";
                             const auto panel = PrintFileSetup::openPanel();
                             panel->setDirectory(QString::fromStdString(folder.path().string()));
                             panel->resize(760, 460);
                             panel->show();
                             // The folder's list fills in from a thread of Qt's own.
                             const auto* list = panel->findChild<QListView*>(QStringLiteral("listView"));
                             // Waits for two rows, the number of files written above; a third file
                             // would need a 3 here. After 300 rounds of 10 ms, about three
                             // seconds, the picture is taken with whatever is listed. Without a
                             // list view the loop does not run.
                             for (int i = 0;
                                  i < 300 && list && list->model()->rowCount(list->rootIndex()) < 2; ++i) {
                                 // Results from the other thread reach the model through this
                                 // thread's event queue, so sleeping alone would never show a row.
                                 QCoreApplication::processEvents();
                                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
                             }
                             // One more round, so that changes caused by the last rows are handled
                             // before the grab.
                             QCoreApplication::processEvents();
                             return panel->grab().toImage();
                         }};
const Register window{"window", "bare", [] {
                          // Keeps the window's defaults away from the user's own, so their
                          // settings neither alter the picture nor get changed by it.
                          const PrivateFolder folder("vantrel-screens-window");
                          auto defaults = std::make_shared<Defaults>(folder.path() / "defaults.json");
                          MainWindow w(defaults, {});
                          return w.grab().toImage();
                      }};

} // namespace

} // namespace vantrel::screens
