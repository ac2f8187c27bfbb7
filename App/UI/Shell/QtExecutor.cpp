/*
 * Runs work and timers on the thread `context_` lives on. startTimer only reserves an id and
 * queues the making of the QTimer, so a stop can arrive first; `stopped_` keeps that id and the
 * queued step then makes nothing.
 */
#include "Shell/QtExecutor.h"

#include <QCoreApplication>
#include <QThread>

namespace vantrel {

QtExecutor::QtExecutor() = default;

QtExecutor::~QtExecutor() {
    std::lock_guard guard(lock_);
    for (auto& [id, timer] : timers_)
        delete timer.data();
}

void QtExecutor::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(&context_, std::move(fn), Qt::QueuedConnection);
}

Executor::TimerId QtExecutor::startTimer(std::int64_t intervalMs, bool repeats, std::function<void()> fn) {
    const TimerId id = nextId_++;
    post([this, id, intervalMs, repeats, fn = std::move(fn)]() mutable {
        {
            std::lock_guard guard(lock_);
            if (stopped_.erase(id))
                return;
        }
        auto* timer = new QTimer(&context_);
        timer->setSingleShot(!repeats);
        // QTimer takes an int, so longer intervals are cut to INT32_MAX ms, about 24.8 days.
        timer->setInterval(static_cast<int>(std::min<std::int64_t>(intervalMs, INT32_MAX)));
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, repeats, timer, fn] {
            if (!repeats) {
                std::lock_guard guard(lock_);
                timers_.erase(id);
                timer->deleteLater();
            }
            // `lock_` is free again here, so `fn` may itself start or stop timers.
            fn();
        });
        {
            std::lock_guard guard(lock_);
            timers_[id] = timer;
        }
        timer->start();
    });
    return id;
}

void QtExecutor::stopTimer(TimerId id) {
    QPointer<QTimer> timer;
    {
        std::lock_guard guard(lock_);
        auto found = timers_.find(id);
        if (found == timers_.end()) {
            if (id < nextId_)
                stopped_.insert(id);
            return;
        }
        timer = found->second;
        timers_.erase(found);
    }
    const auto end = [timer] {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    };
    // A QTimer may only be stopped on its own thread. From another thread the stop is queued, and
    // the timer can still fire until it runs.
    if (isCurrent())
        end();
    else
        post(end);
}

bool QtExecutor::isCurrent() const {
    return QThread::currentThread() == context_.thread();
}

} // namespace vantrel
