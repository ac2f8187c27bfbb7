// The live log view as the About screen shows it (280 high): a morning's lines of today's file, one
// of them longer than the view.
#include "Driver/AppLog.h"
#include "Runtime/ManualClock.h"
#include "ScreenRegistry.h"
#include "Screens/LiveLogView.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <fstream>

namespace vantrel::screens {

namespace {

// Draws the live log view over a log file written on the spot, with the time pinned so that the
// picture does not depend on the day of the run. The local instant is worked out first, then given
// to a manual clock, to the log and to the choice of file name, so all three agree on which day is
// today. The locals go in reverse order at the end: the card with its view, then the log, and the
// temporary folder last.
QImage shown() {
    QTemporaryDir dir;
    // 2026-12-17 09:12 in the local zone, whatever it is.
    std::tm parts{};
    // A tm counts years from 1900 and months from 0, so 126 and 11 give December 2026.
    parts.tm_year = 126;
    parts.tm_mon = 11;
    parts.tm_mday = 17;
    parts.tm_hour = 9;
    parts.tm_min = 12;
    // A negative value lets mktime work out whether daylight saving applies, so 09:12 stays 09:12
    // in zones that have summer time in December.
    parts.tm_isdst = -1;
    // mktime gives seconds; the value is widened to 64 bits before it is multiplied into
    // milliseconds.
    const std::int64_t now = std::int64_t{std::mktime(&parts)} * 1000;
    auto clock = std::make_shared<ManualClock>(0, now);
    AppLog log(dir.path().toStdString() + "/logs", clock);
    {
        // An ofstream creates the file but not its folder, so the log has to be built first. The
        // inner scope closes the stream, which flushes every line to disk before the view is made.
        std::ofstream file(log.fileFor(now));
        for (const char* line : {
                 "2026-12-17 09:00:02.114 I app: KEL VANTREL 1.4.0 started",
                 "2026-12-17 09:00:02.180 I spool: listening on 127.0.0.1:58631",
                 "2026-12-17 09:00:03.402 I printer: chose A1B2C3D4E5F6 (KEL VANTREL 2F) at 192.168.1.40",
                 "2026-12-17 09:03:41.007 I job 20261217T090341007-4f2a9c: received \"Quarterly "
                 "report.pdf\", "
                 "5 pages",
                 "2026-12-17 09:03:41.352 I job 20261217T090341007-4f2a9c: network route, printer "
                 "A1B2C3D4E5F6",
                 "2026-12-17 09:03:44.918 I job 20261217T090341007-4f2a9c: page 1 sent (412 KB)",
                 "2026-12-17 09:03:47.203 W printer: paper out in tray 1",
                 "2026-12-17 09:05:10.551 I printer: paper loaded, resuming",
                 "2026-12-17 09:05:19.876 I job 20261217T090341007-4f2a9c: printed 5 of 5 pages",
                 "2026-12-17 09:10:00.000 I firmware: release check, 2.4.1 is the newest",
                 "2026-12-17 09:11:58.640 E remote: door eu-west-2 did not answer in 10 s; trying the next "
                 "door of the list (eu-central-1)",
                 "2026-12-17 09:12:00.020 I remote: connected through eu-central-1",
             })
            file << line << '\n';
    }
    // On a card's tint, as inside the About screen.
    QWidget card;
    card.setAutoFillBackground(true);
    QPalette palette = card.palette();
    palette.setColor(QPalette::Window, QColor(0xF7, 0xF2, 0xF7));
    card.setPalette(palette);
    // 560 by 280 for the view plus 12 on each side makes 584 by 304.
    card.resize(584, 304);
    // Both hooks run their work at once on the calling thread, so the picture waits for no
    // background thread. The card is the view's parent and deletes it.
    auto* view = new LiveLogView(log, &card,
                                 LiveLog::Hooks{.offMain = [](std::function<void()> work) { work(); },
                                                .toMain = [](std::function<void()> fn) { fn(); }});
    view->setGeometry(12, 12, 560, 280);
    card.show();
    QApplication::processEvents();
    return card.grab().toImage();
}

const Register rShown{"log", "shown", [] { return shown(); }};

} // namespace

} // namespace vantrel::screens
