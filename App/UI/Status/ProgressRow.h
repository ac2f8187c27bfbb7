// The running job's progress inside the hero card: the bar (a capsule track in the accent colour, its
// fill as wide as the done part, or whole and faint without an amount), the page text and the Cancel
// button. While the bar moves, a lighter band sweeps the fill once every 1.8 seconds on a frame timer
// (at most 30 a second, only while on screen); a still bar costs no frames.
#pragma once

#include "Pictures/ArtPaths.h"
#include "Pictures/FrameTimer.h"
#include "StatusLogic/StatusModel.h"

#include <QLabel>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

namespace vantrel {

class SmallButton;

class ProgressBar : public QWidget {
public:
    explicit ProgressBar(SecondsClock clock, QWidget* parent = nullptr);
    void set(QColor accent, double fraction, bool indeterminate, bool moving);
    // The filled width for the bar's width now.
    double fillWidth() const;
    // The band's phase at `seconds` since 1970: -1 to just below 1 once every 1.8 s.
    static double phase(double seconds);
    bool frameTimerActive() const { return timer_->active(); }
    QSize sizeHint() const override { return {200, 10}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SecondsClock clock_;
    QColor accent_;
    double fraction_ = 0;
    bool indeterminate_ = false;
    bool moving_ = false;
    FrameTimer* timer_;
};

class ProgressRow : public QWidget {
public:
    static constexpr int frameMs = 34;

    ProgressRow(std::function<void(const std::string&)> onCancel, SecondsClock clock,
                QWidget* parent = nullptr);
    void set(const StatusModel& m);
    QSize sizeHint() const override { return {540, QWidget::sizeHint().height()}; }

    ProgressBar* bar() const { return bar_; }
    QLabel* pages() const { return pages_; }
    SmallButton* cancel() const { return cancel_; }

private:
    std::function<void(const std::string&)> onCancel_;
    std::optional<std::string> cancelId_;
    ProgressBar* bar_;
    QLabel* pages_;
    SmallButton* cancel_;
};

} // namespace vantrel
