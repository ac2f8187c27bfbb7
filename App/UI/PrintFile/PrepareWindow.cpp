/*
 * Shows a small window with a file's name and a busy bar, and reports when the user gives up
 * waiting. The constructor builds the whole column, then fixes the size and centres the window on
 * the primary screen. The Cancel button only closes the window, so it and the title bar's close
 * button both end in closeEvent, which runs the callback.
 */
#include "PrintFile/PrepareWindow.h"

#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/LanguageDirection.h"
#include "PrintFile/PaneText.h"
#include "Text/L10n.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

namespace vantrel {

PrepareWindow::PrepareWindow(const std::string& name, std::function<void()> onCancel)
    : onCancel_(std::move(onCancel)) {
    setWindowTitle(q(L10n::t("file.title")));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    direction_ = std::make_unique<LanguageDirection>(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 20, 22, 20);
    column->setSpacing(0);
    auto* title = PaneText::label(this, 18, QFont::DemiBold, Kel::deep());
    title->setText(q(L10n::t("file.preparing")));
    column->addWidget(title);
    auto* shown = PaneText::label(this, 15, QFont::DemiBold, Kel::ink());
    shown->setObjectName(QStringLiteral("name"));
    // 400 is the window's 444 less the two margins of 22. Cutting in the middle keeps the name's
    // start and its extension readable.
    shown->setText(shown->fontMetrics().elidedText(q(name), Qt::ElideMiddle, 400));
    column->addSpacing(12);
    column->addWidget(shown);
    auto* bar = new QProgressBar(this);
    // An empty range makes the bar a busy indicator without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Highlight, Kel::purple());
    bar->setPalette(barPalette);
    column->addSpacing(14);
    column->addWidget(bar);
    auto* note = PaneText::label(this, 12, QFont::Normal, Kel::muted(), true);
    note->setText(q(L10n::t("file.preparing.note")));
    column->addSpacing(10);
    column->addWidget(note);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(new KelButton(
        q(L10n::t("file.cancel")), false, true, 100, [this] { close(); }, this));
    column->addSpacing(18);
    column->addLayout(row);
    setFixedWidth(444);
    // The note wraps, so the height depends on its text at this width; 200 is the least.
    setFixedHeight(std::max(200, heightForWidth(444)));
    if (auto* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

PrepareWindow::~PrepareWindow() = default;

void PrepareWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (done_)
        return;
    // Set before the callback runs, so that closing again from inside it can't report a second
    // cancel.
    done_ = true;
    if (onCancel_)
        onCancel_();
}

} // namespace vantrel
