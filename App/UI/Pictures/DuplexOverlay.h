// The two-sided turn guide over the whole window: a dimming layer that takes every click and key, with
// a card that names the task, loops the picture of moving the printed stack, says what to do and offers
// the button that lets the job print the backs.
//
// `DuplexCard` keeps its own clock start and `sent` flag; a new job gets a new card (clock from 0,
// button enabled). The card's frame timer (at most 30 a second) runs only while the card is on screen,
// and not at all for a still picture. Everything runs on the GUI thread.
#pragma once

#include "Pictures/ArtPaths.h"
#include "Pictures/FrameTimer.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

namespace vantrel {

class DuplexStage;

// The card's button: a 44-high strip that reads "dup.go" until pressed, then "dup.going", disabled.
class DuplexButton : public QAbstractButton {
public:
    explicit DuplexButton(QWidget* parent);
    void setSent();
    bool sent() const { return sent_; }
    QSize sizeHint() const override { return {394, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    bool sent_ = false;
};

class DuplexCard : public QWidget {
public:
    // The frame interval: 1/30 s rounded up.
    static constexpr int frameMs = 34;

    DuplexCard(std::optional<double> frozenAt, std::function<void()> onGo, SecondsClock clock,
               QWidget* parent);

    // The moment of the loop now.
    double t() const;
    bool sent() const { return button_->sent(); }
    bool frameTimerActive() const { return timer_->active(); }
    int frameInterval() const { return timer_->interval(); }
    DuplexButton* button() const { return button_; }
    DuplexStage* stage() const { return stage_; }
    // Presses the button as a click does.
    void press();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();

    std::optional<double> frozenAt_;
    std::function<void()> onGo_;
    SecondsClock clock_;
    double start_;
    QWidget* indicator_;
    DuplexStage* stage_;
    QWidget* halo_;
    DuplexButton* button_;
    FrameTimer* timer_;
};

class DuplexOverlay : public QWidget {
public:
    // Covers `window` (its whole area, following its size) until destroyed.
    DuplexOverlay(QWidget* window, std::optional<double> frozenAt, std::function<void()> onGo,
                  SecondsClock clock = wallSeconds);

    DuplexCard* card() const { return card_; }
    // Called when Escape is pressed over a still picture.
    void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layOut();

    DuplexCard* card_;
    bool still_;
    std::function<void()> onClose_;
};

// What the guide needs of the driver.
class DuplexJobs {
public:
    virtual ~DuplexJobs() = default;
    // The first unfinished job that waits for its stack to be turned.
    virtual std::optional<std::string> flipJob() const = 0;
    // Lets that job go on; the answer may be ignored.
    virtual bool continueDuplex(const std::string& id) = 0;
};

// Shows the guide over `window` while a job waits for its stack (a new card for each job), or, in debug
// builds only, as a still picture at the seconds of the "startDuplex" setting.
class DuplexGuide {
public:
    DuplexGuide(QWidget* window, DuplexJobs& jobs, SecondsClock clock = wallSeconds);
    ~DuplexGuide();

    // Looks again at the waiting job (and the still-picture setting) and shows, replaces or removes the
    // layer.
    void refresh(const std::optional<std::string>& startDuplex = std::nullopt);
    DuplexOverlay* overlay() const { return overlay_; }

    // The seconds of a "startDuplex" text that reads as a finite number.
    static std::optional<double> stillAt(const std::optional<std::string>& startDuplex);

private:
    QWidget* window_;
    DuplexJobs& jobs_;
    SecondsClock clock_;
    QPointer<DuplexOverlay> overlay_; // gone with the window when that goes first
    std::optional<std::string> shownJob_;
    bool stillClosed_ = false;
};

} // namespace vantrel
