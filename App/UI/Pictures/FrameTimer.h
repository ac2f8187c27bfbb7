// The frame timer of an animated picture: it runs only while its widget is on screen (shown, its window
// neither minimised nor unexposed) and stops at once otherwise; each tick asks the widget to repaint.
// Disabled (a still picture), it never runs.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>

namespace vantrel {

class FrameTimer : public QObject {
public:
    FrameTimer(QWidget* widget, int intervalMs);

    void setEnabled(bool enabled);
    // What a tick does; by default it repaints the widget.
    void setTick(std::function<void()> tick) { tick_ = std::move(tick); }
    bool active() const { return timer_.isActive(); }
    int interval() const { return timer_.interval(); }
    // Whether the widget can be seen now.
    bool onScreen() const;
    // Looks again at whether the widget is on screen and starts or stops the timer.
    void update();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchWindow();

    QWidget* widget_;
    QTimer timer_;
    bool enabled_ = true;
    std::function<void()> tick_;
    QPointer<QWidget> window_;
    QPointer<QWindow> handle_;
};

} // namespace vantrel
