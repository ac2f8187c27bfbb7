/*
 * Implements the app's fixed-size main window and the handle through which the keeper shows, hides
 * and minimises it. The window reports close, minimise, restore and touch through its Events and
 * does not act on them itself. Its position is read from the defaults when it is made, fitted to
 * the screens, and saved again as it moves. QtShellWindow makes the window on the first show,
 * while its other calls cope with there being none.
 */
#include "Shell/MainWindow.h"

#include "Platform/Defaults.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <algorithm>

namespace vantrel {

namespace {

constexpr const char* placeKey = "MainWindow";

// Gives nullopt for a missing, malformed or out-of-range entry, and the window is then centred as
// on a first start.
std::optional<QPoint> savedPlace(const Defaults& defaults) {
    const auto value = defaults.object(placeKey);
    if (!value || !value->is_object())
        return std::nullopt;
    const auto x = value->find("x");
    const auto y = value->find("y");
    if (x == value->end() || y == value->end() || !x->is_number_integer() || !y->is_number_integer())
        return std::nullopt;
    // The bounds also keep the casts to int below from cutting a large stored number.
    const auto inRange = [](std::int64_t v) { return v > -1'000'000 && v < 1'000'000; };
    if (!inRange(x->get<std::int64_t>()) || !inRange(y->get<std::int64_t>()))
        return std::nullopt;
    return QPoint(static_cast<int>(x->get<std::int64_t>()), static_cast<int>(y->get<std::int64_t>()));
}

} // namespace

QPoint MainWindow::placeOn(std::optional<QPoint> saved, QSize size, const std::vector<QRect>& screens) {
    if (screens.empty())
        return saved.value_or(QPoint(0, 0));
    // Centres on the first screen: 1920 wide at x 0 with a window 400 wide gives x = 760.
    if (!saved) {
        const QRect& first = screens.front();
        return {first.x() + (first.width() - size.width()) / 2,
                first.y() + (first.height() - size.height()) / 2};
    }
    const QRect frame(*saved, size);
    const QRect* best = &screens.front();
    // Starts below zero so that the first screen is taken even when the frame touches none; on
    // equal areas the earlier screen stays.
    long long bestArea = -1;
    for (const auto& screen : screens) {
        if (screen.contains(frame))
            return *saved;
        const QRect overlap = screen.intersected(frame);
        const long long area = overlap.isEmpty() ? 0 : 1LL * overlap.width() * overlap.height();
        if (area > bestArea) {
            bestArea = area;
            best = &screen;
        }
    }
    // QRect::right() is the last column inside, hence the + 1. On a screen from 0 to 1919 a window
    // 400 wide may start at 1520 at most, so a saved 1800 becomes 1520. The max keeps the upper
    // bound from falling below the lower one, which std::clamp forbids, when the window is larger
    // than the screen; it then sits at the left or top edge.
    const int x =
        std::clamp(saved->x(), best->left(), std::max(best->left(), best->right() + 1 - size.width()));
    const int y =
        std::clamp(saved->y(), best->top(), std::max(best->top(), best->bottom() + 1 - size.height()));
    return {x, y};
}

MainWindow::MainWindow(std::shared_ptr<Defaults> defaults, Events events)
    : defaults_(std::move(defaults)), events_(std::move(events)), direction_(this) {
    setWindowTitle(QStringLiteral("KEL VANTREL"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);
    setFixedSize(width, height);
    setAutoFillBackground(true);
    std::vector<QRect> screens;
    for (QScreen* screen : QGuiApplication::screens())
        screens.push_back(screen->availableGeometry());
    move(placeOn(savedPlace(*defaults_), size(), screens));
    // Set after the move, so savePlace() stores nothing before the window has its place.
    placed_ = true;
    // The filter sits on the application because presses go to the child widgets, not to this
    // window. The destructor takes it off again.
    qApp->installEventFilter(this);
}

void MainWindow::setContent(QWidget* content) {
    // The window owns its content: a replaced widget is deleted, and passing the same one again
    // keeps it.
    if (content_ && content_ != content)
        delete content_.data();
    content_ = content;
    if (!content)
        return;
    content->setParent(this);
    content->setGeometry(rect());
    content->show();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (content_)
        content_->setGeometry(rect());
}

MainWindow::~MainWindow() {
    qApp->removeEventFilter(this);
}

void MainWindow::savePlace() {
    if (!placed_)
        return;
    const QPoint at = pos();
    // Skips the write when nothing changed, as move events can repeat a position.
    const auto saved = savedPlace(*defaults_);
    if (saved && *saved == at)
        return;
    defaults_->set(placeKey, Json{{"x", at.x()}, {"y", at.y()}});
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Never closed, only hidden (or minimised): the keeper decides.
    event->ignore();
    if (events_.closeRequested)
        events_.closeRequested();
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool was = change->oldState().testFlag(Qt::WindowMinimized);
        const bool is = windowState().testFlag(Qt::WindowMinimized);
        // Reports changes of the minimised flag alone. A hidden window that loses the flag, as
        // when it is about to be shown again, is not reported as restored.
        if (is && !was && events_.minimised)
            events_.minimised();
        else if (!is && was && isVisible() && events_.restored)
            events_.restored();
    }
    QWidget::changeEvent(event);
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Moves of a hidden window are not the user's and are not saved.
    if (isVisible())
        savePlace();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    // A dialog is its own window(), so input there does not count as touching this one.
    if ((type == QEvent::MouseButtonPress || type == QEvent::KeyPress || type == QEvent::Wheel) &&
        watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this && events_.touched) {
        events_.touched();
    }
    // The filter just watches: returning true would swallow the input.
    return false;
}

MainWindow* QtShellWindow::made() {
    if (!window_)
        window_ = make_();
    return window_;
}

WindowPlace QtShellWindow::place() const {
    // No window and a hidden one are the same to the keeper: the app is in the tray.
    if (!window_ || !window_->isVisible())
        return WindowPlace::tray;
    return window_->isMinimized() ? WindowPlace::taskbar : WindowPlace::shown;
}

void QtShellWindow::showPassive() {
    MainWindow* w = made();
    // The attribute sticks to the widget, so both show methods set it. Here it lets the window
    // appear without taking the focus from the program in use.
    w->setAttribute(Qt::WA_ShowWithoutActivating, true);
    if (w->isMinimized())
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
}

void QtShellWindow::showActive() {
    MainWindow* w = made();
    w->setAttribute(Qt::WA_ShowWithoutActivating, false);
    // show() alone would leave a minimised window minimised, so the flag is cleared first.
    if (w->isMinimized())
        w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    w->show();
    w->raise();
    w->activateWindow();
}

void QtShellWindow::hide() {
    if (window_)
        window_->hide();
}

void QtShellWindow::minimise() {
    if (window_)
        window_->showMinimized();
}

ScreenPoint QtShellWindow::pointer() const {
    const QPoint at = QCursor::pos();
    return {at.x(), at.y()};
}

bool QtShellWindow::contains(ScreenPoint point) const {
    // frameGeometry() includes the title bar and borders, so a pointer resting there counts as
    // inside.
    return window_ && window_->frameGeometry().contains(QPoint(point.x, point.y));
}

} // namespace vantrel
