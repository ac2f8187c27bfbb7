// The main window: one fixed 760 x 620 window titled "KEL VANTREL", made once on its first show
// and then only shown, minimised and hidden. Its place on screen is kept under "MainWindow" in the
// defaults and, when it would lie off every screen, brought back onto one. Its close button, its
// minimising and every press, key or wheel event inside it go to the window keeper.
#pragma once

#include "Kit/LanguageDirection.h"
#include "Shell/WindowKeeper.h"

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vantrel {

class Defaults;

class MainWindow final : public QWidget {
public:
    static constexpr int width = 760;
    static constexpr int height = 620;

    struct Events {
        std::function<void()> closeRequested;
        std::function<void()> minimised;
        std::function<void()> restored;
        std::function<void()> touched;
    };

    MainWindow(std::shared_ptr<Defaults> defaults, Events events);
    ~MainWindow() override;

    // Where a window saved at `saved` goes: there when it lies wholly on one of `screens` (their
    // available areas), else moved onto the screen it overlaps most (or the first) as far as it
    // fits; centred on the first screen when nothing was saved.
    static QPoint placeOn(std::optional<QPoint> saved, QSize size, const std::vector<QRect>& screens);

    // The window's content (the root view), filling it; a later call replaces the one before.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void savePlace();

    std::shared_ptr<Defaults> defaults_;
    Events events_;
    LanguageDirection direction_;
    bool placed_ = false;
    QPointer<QWidget> content_;
};

// The keeper's window over a MainWindow made on first use.
class QtShellWindow final : public ShellWindow {
public:
    explicit QtShellWindow(std::function<MainWindow*()> make) : make_(std::move(make)) {}

    WindowPlace place() const override;
    void showPassive() override;
    void showActive() override;
    void hide() override;
    void minimise() override;
    ScreenPoint pointer() const override;
    bool contains(ScreenPoint point) const override;

    MainWindow* window() const { return window_; }
    MainWindow* made();

private:
    std::function<MainWindow*()> make_;
    QPointer<MainWindow> window_;
};

} // namespace vantrel
