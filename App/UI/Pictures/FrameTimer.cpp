/*
 * Runs a repeating timer while its widget can be seen. Filters on the widget, its top-level window
 * and the native window handle report changes, and `update` alone starts or stops the timer. Each
 * timeout checks again, so a missed event costs at most one timeout.
 */
#include "Pictures/FrameTimer.h"

#include <QEvent>

namespace vantrel {

FrameTimer::FrameTimer(QWidget* widget, int intervalMs) : QObject(widget), widget_(widget) {
    timer_.setInterval(intervalMs);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, widget_, [this] {
        update();
        // `update` may just have stopped the timer; the tick is then dropped.
        if (!timer_.isActive()) {
            return;
        }
        if (tick_) {
            tick_();
        } else {
            widget_->update();
        }
    });
    widget_->installEventFilter(this);
}

void FrameTimer::setEnabled(bool enabled) {
    enabled_ = enabled;
    update();
}

bool FrameTimer::onScreen() const {
    if (!widget_->isVisible()) {
        return false;
    }
    const QWidget* window = widget_->window();
    if (window->isMinimized()) {
        return false;
    }
    const QWindow* handle = window->windowHandle();
    // Without a native handle there is no exposure to ask about, so being visible is enough.
    return handle == nullptr || handle->isExposed();
}

void FrameTimer::update() {
    if (enabled_ && onScreen()) {
        // Starting a running timer would restart its interval, and frequent events could then hold
        // back the tick.
        if (!timer_.isActive()) {
            timer_.start();
        }
    } else {
        timer_.stop();
    }
}

// The widget may move to another window, and a handle may appear later than the widget, so both
// are compared each time and the filters moved over.
void FrameTimer::watchWindow() {
    QWidget* window = widget_->window();
    if (window != window_ && window != widget_) {
        if (window_) {
            window_->removeEventFilter(this);
        }
        window_ = window;
        window_->installEventFilter(this);
    }
    QWindow* handle = window->windowHandle();
    if (handle != handle_) {
        if (handle_) {
            handle_->removeEventFilter(this);
        }
        handle_ = handle;
        if (handle_) {
            handle_->installEventFilter(this);
        }
    }
}

bool FrameTimer::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
        if (watched == widget_) {
            watchWindow();
        }
        // The widget's own visibility is settled only after the event; look once it is.
        QMetaObject::invokeMethod(
            this, [this] { update(); }, Qt::QueuedConnection);
        if (event->type() == QEvent::Hide || event->type() == QEvent::WindowStateChange) {
            update(); // stop at once: nothing is drawn while hidden
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vantrel
