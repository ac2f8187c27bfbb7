// The frame timer of an animated picture: it runs only while its widget is on screen (shown, its window
// neither minimised nor unexposed) and stops at once otherwise; each tick asks the widget to repaint.
// Disabled (a still picture), it never runs.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace vantrel {

class FrameTimer : public QObject {
public:
    FrameTimer(QWidget* widget, int intervalMs);

    void setEnabled(bool enabled);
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
    QPointer<QWidget> window_;
    QPointer<QWindow> handle_;
};

} // namespace vantrel
