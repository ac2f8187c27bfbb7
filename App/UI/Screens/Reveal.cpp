/*
 * Asks the file manager over D-Bus to show a file, and falls back to opening the file's folder
 * with an external program. `show` takes the fallback at once when there is no bus connection, and
 * otherwise only when the pending call ends in an error, so the caller never waits for the answer.
 */
#include "Screens/Reveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QUrl>

namespace vantrel {

namespace {

void openFolder(const std::filesystem::path& file, const std::string& xdgOpen) {
    // The folder is passed, not the file, since xdg-open would open the file itself in its
    // application.
    const QString folder = QString::fromStdString(file.parent_path().string());
    QProcess::startDetached(QString::fromStdString(xdgOpen), {folder});
}

} // namespace

void Reveal::show(const std::filesystem::path& file, const Options& options) {
    QDBusConnection bus =
        options.busAddress.isEmpty()
            ? QDBusConnection::sessionBus()
            : QDBusConnection::connectToBus(options.busAddress, "vantrel-reveal-" + options.busAddress);
    if (!bus.isConnected()) {
        openFolder(file, options.xdgOpen);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems");
    // Full encoding keeps the URI valid for paths with special characters: a space becomes %20.
    const QString uri =
        QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded);
    call << QStringList{uri} << QString();
    // No answer within 5000 ms counts as an error too. The watcher has no parent, so it lives
    // until its own handler deletes it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, file, xdgOpen = options.xdgOpen] {
                         if (watcher->isError())
                             openFolder(file, xdgOpen);
                         watcher->deleteLater();
                     });
}

} // namespace vantrel
