/*
 * Holds off idle sleep through logind while at least one piece of work is running. The first
 * begin() obtains a file descriptor that stands for the lock, nested calls only count, and the
 * end() that matches the first closes it. Failure never reaches the caller: it is logged, and the
 * work goes on without the lock.
 */
#include "Platform/SleepInhibitor.h"

#include "Base/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QString>
#include <mutex>
#include <set>
#include <unistd.h>

namespace vantrel {

// The set is shared by all objects and guarded by its mutex; insert() reports true only for an
// address not seen before.
bool SleepInhibitor::firstToTell(const std::string& busAddress) {
    static std::mutex lock;
    static std::set<std::string> told;
    std::lock_guard hold(lock);
    return told.insert(busAddress).second;
}

SleepInhibitor::SleepInhibitor(std::string reason, std::string busAddress)
    : reason_(std::move(reason)), busAddress_(std::move(busAddress)) {}

SleepInhibitor::~SleepInhibitor() {
    if (fd_ >= 0)
        ::close(fd_);
}

void SleepInhibitor::begin() {
    // The count goes up even when no lock is obtained, so each begin() still needs its end().
    // After a failure, the next attempt comes only once the count has returned to zero.
    if (holders_++ > 0 || fd_ >= 0)
        return;
    const QString name = QStringLiteral("kel-vantrel-inhibit");
    QDBusConnection bus = busAddress_.empty()
                              ? QDBusConnection::systemBus()
                              : QDBusConnection::connectToBus(QString::fromStdString(busAddress_), name);
    QString problem;
    const bool noBus = !bus.isConnected();
    if (noBus) {
        problem = QStringLiteral("no system bus");
    } else {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        call << QStringLiteral("idle") << QStringLiteral("KEL VANTREL") << QString::fromStdString(reason_)
             << QStringLiteral("block");
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            const auto descriptor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
            // The reply's descriptor is closed with its Qt object, so a duplicate is kept; logind
            // holds the lock until the last copy is closed.
            if (descriptor.isValid())
                fd_ = ::dup(descriptor.fileDescriptor());
        }
        if (fd_ < 0)
            problem = reply.errorMessage().isEmpty() ? QStringLiteral("no answer") : reply.errorMessage();
    }
    // The lock hangs on the descriptor, not on this connection. The shared system bus is left
    // connected.
    if (!busAddress_.empty())
        QDBusConnection::disconnectFromBus(name);
    if (fd_ < 0 && noBus) {
        // A machine without a system bus (a container, a bare session) has no idle sleep to
        // hold off either: said once for the whole program, as a fact.
        if (firstToTell(busAddress_))
            Log::info("power: no system bus - idle sleep is not held off while work runs");
    } else if (fd_ < 0 && !warned_) {
        warned_ = true;
        Log::warn("power: idle sleep is not held off for " + reason_ + " (" +
                  Log::escaped(problem.toStdString()) + ")");
    }
}

void SleepInhibitor::end() {
    // An end() without a begin() is ignored, so the count cannot fall below zero.
    if (holders_ == 0 || --holders_ > 0)
        return;
    if (fd_ >= 0) {
        ::close(fd_);
        // Lets a later begin() ask again and keeps the destructor from closing the same number
        // twice.
        fd_ = -1;
    }
}

} // namespace vantrel
