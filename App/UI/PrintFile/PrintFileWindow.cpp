/*
 * Shows one picked document with its preview and options side by side, or a small card with the
 * reason when the pick has an error. Both panes work on the one model owned here, and its
 * `changed` signal redraws them together. Keys come in through an event filter on the application.
 * Printing closes the window only when `onPrint_` accepts the choice; closing leads through
 * closeEvent to closed, which ends the model, reports the result once and leaves the office
 * document's disposal until the layouts are over.
 */
#include "PrintFile/PrintFileWindow.h"

#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/LanguageDirection.h"
#include "PrintFile/OptionsPane.h"
#include "PrintFile/PaneText.h"
#include "PrintFile/PreviewPane.h"
#include "Text/L10n.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>

namespace vantrel {

// Leaves a margin on small screens but doesn't go below 640 x 480: a 1920 x 1080 screen gives 1000
// x 740, an 800 x 600 one gives 760 x 552.
QSize PrintFileWindow::openSize(const QRect& screen) {
    return {std::max(640, std::min(1000, screen.width() - 40)),
            std::max(480, std::min(740, screen.height() - 48))};
}

// The minimum gives way on a small screen: at 800 x 600 it is 780 x 540 instead of 860 x 540.
QSize PrintFileWindow::minimumFor(const QRect& screen) {
    return {std::min(screen.width() - 20, 860), std::min(screen.height() - 20, 540)};
}

PrintFileWindow::PrintFileWindow(FilePick pick, std::shared_ptr<PrintFileHost> host, Print onPrint,
                                 Closed onClosed, Parts parts)
    : model_(std::make_unique<PrintFileModel>(std::move(pick), std::move(host), std::move(parts.seams))),
      onPrint_(std::move(onPrint)), onClosed_(std::move(onClosed)) {
    // Closing only hides the window; its owner destroys it. closed can therefore go on using
    // members.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(q(L10n::t("file.title")));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    direction_ = std::make_unique<LanguageDirection>(this);

    QRect screen = parts.screen;
    if (screen.isEmpty())
        screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                  : QRect(0, 0, 1280, 800);

    // On this path no panes are made, which is why refresh tests both pointers. The pick is read
    // through the model because the parameter has been moved from.
    if (model_->pick().error) {
        // The refusal's card: title, name, reason and Close.
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(22, 20, 22, 20);
        column->setSpacing(0);
        auto* title = PaneText::label(this, 18, QFont::DemiBold, Kel::deep());
        title->setText(q(L10n::t("file.title")));
        column->addWidget(title);
        if (!model_->pick().name.empty()) {
            auto* name = PaneText::label(this, 15, QFont::DemiBold, Kel::ink(), true);
            name->setText(q(model_->pick().name));
            name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
            column->addSpacing(12);
            column->addWidget(name);
        }
        auto* reason = PaneText::label(this, 14, QFont::Normal, Kel::bad(), true);
        reason->setObjectName(QStringLiteral("reason"));
        reason->setText(q(L10n::t(*model_->pick().error)));
        column->addSpacing(12);
        column->addWidget(reason);
        column->addSpacing(18);
        auto* row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(new KelButton(
            q(L10n::t("file.close")), false, true, 100, [this] { close(); }, this));
        column->addLayout(row);
        // The width is fixed first because the height of the wrapped texts depends on it. The
        // larger of the two heights is then taken so that no line is cut off.
        setFixedWidth(484);
        resize(484, 220);
        adjustSize();
        setFixedSize(484, std::max(heightForWidth(484), sizeHint().height()));
    } else {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        preview_ = new PreviewPane(*model_, this);
        row->addWidget(preview_, 1);
        auto* line = new QWidget(this);
        line->setFixedWidth(1);
        line->setAutoFillBackground(true);
        QPalette linePalette = line->palette();
        linePalette.setColor(QPalette::Window, Kel::line());
        line->setPalette(linePalette);
        row->addWidget(line);
        options_ = new OptionsPane(
            *model_, [this] { print(); }, [this] { close(); }, this);
        row->addWidget(options_);
        resize(openSize(screen));
        setMinimumSize(minimumFor(screen));
        changes_ = model_->changed.connect([this] { refresh(); });
        if (parts.dirRev) {
            dirRev_ = parts.dirRev->connect([this](std::int64_t) {
                model_->updateLook();
                refresh();
            });
        }
    }
    // Centred only now, when both paths have settled the window's size.
    move(screen.center() - QPoint(width() / 2, height() / 2));
    // Every text is looked up again when the language changes.
    language_ = L10n::shared().observe([this](const std::string&) {
        setWindowTitle(q(L10n::t("file.title")));
        refresh();
    });
    // On the application, the filter sees a key before the focused child does, so page keys work
    // wherever the focus is in this window.
    qApp->installEventFilter(this);
    keys_ = true;
}

// The observers and the filter refer to this window, so they are removed before it goes. A window
// destroyed without having been closed still closes its model, but `onClosed_` isn't called.
PrintFileWindow::~PrintFileWindow() {
    L10n::shared().unobserve(language_);
    if (keys_)
        qApp->removeEventFilter(this);
    changes_.disconnect();
    dirRev_.disconnect();
    if (!closed_)
        model_->close();
}

void PrintFileWindow::front() {
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void PrintFileWindow::start() {
    model_->start();
    refresh();
}

void PrintFileWindow::refresh() {
    if (preview_)
        preview_->refresh();
    if (options_)
        options_->refresh();
}

void PrintFileWindow::print() {
    // Return on the refusal card acts as Close.
    if (model_->pick().error) {
        close();
        return;
    }
    auto choice = model_->choice();
    if (!choice)
        return;
    if (onPrint_ && onPrint_(*choice)) {
        // Set before close(), which runs closed at once and passes this value to `onClosed_`.
        printed_ = true;
        close();
        return;
    }
    // Nothing was queued: the window stays, the copy stays, and it says so.
    options_->setFailed(true);
}

// Return and Escape are taken before the focus test, so they work from a text field too. Left
// means the previous page in either layout direction. The result is true when the key was used up.
bool PrintFileWindow::key(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        print();
        return true;
    case Qt::Key_Escape:
        close();
        return true;
    default:
        break;
    }
    if (qobject_cast<QLineEdit*>(QApplication::focusWidget()))
        return false; // the field moves its cursor
    const std::int64_t cur = model_->cur.get();
    switch (key) {
    case Qt::Key_Home:
        model_->go(0);
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_Left:
        model_->go(cur - 1);
        return true;
    case Qt::Key_End:
        model_->go(model_->pages.get().count() - 1);
        return true;
    case Qt::Key_PageDown:
    case Qt::Key_Right:
        model_->go(cur + 1);
        return true;
    default:
        return false;
    }
}

bool PrintFileWindow::eventFilter(QObject* watched, QEvent* event) {
    // The filter gets events for every object in the application, so it keeps to key presses on
    // widgets of this window. The type test must precede the cast.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        auto* press = static_cast<QKeyEvent*>(event);
        if (key(press->key()))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PrintFileWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    closed();
}

void PrintFileWindow::closed() {
    // A window can be closed more than once; the owner is told only the first time.
    if (closed_)
        return;
    closed_ = true;
    if (keys_) {
        qApp->removeEventFilter(this);
        keys_ = false;
    }
    // Copied here and into the callback below, which may run after this function has returned.
    auto office = model_->pick().office;
    model_->close();
    if (onClosed_)
        onClosed_(printed_);
    // The Word or Excel document's work folder goes once no layout can still use it.
    model_->afterLayouts([office] {
        if (office)
            office->dispose();
    });
}

} // namespace vantrel
