#include "Printer/FirmwareLine.h"

#include "Driver/Driver.h"
#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/KitFont.h"
#include "Text/L10n.h"
#include "Updates/FwManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vantrel {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

void setColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

FwCheckButton::FwCheckButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(26, 24);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(q(L10n::t("fw.refresh.tip")));
    setToolTip(q(L10n::t("fw.refresh.tip")).toHtmlEscaped());
}

void FwCheckButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isEnabled();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0.6, 0.6, 24.8, 22.8), 9, 9);
    p.fillPath(shape, on ? QColor(Qt::white) : Kel::colorFromHex(0xFFEAEAEA));
    p.setPen(QPen(on ? Kel::purple() : Kel::colorFromHex(0xFFC0C0C0), 1.2));
    p.drawPath(shape);
    p.setPen(on ? Kel::deep() : Kel::colorFromHex(0xFF888888));
    p.setFont(KitFont::font(13, QFont::DemiBold));
    p.drawText(rect(), Qt::AlignCenter, QString::fromUtf8("\u27F3"));
}

FirmwareLine::FirmwareLine(FwManager& fw, Driver& driver, std::optional<BoardInfo> b, Callbacks callbacks,
                           QWidget* parent)
    : QWidget(parent), fw_(fw), driver_(driver), b_(std::move(b)), callbacks_(std::move(callbacks)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* holder = new QWidget(this);
    holder->setMinimumHeight(40);
    row_ = new QHBoxLayout(holder);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    auto* label = new QLabel(q(L10n::t("printer.firmware")), holder);
    label->setTextFormat(Qt::PlainText);
    label->setFont(KitFont::font(12.5));
    setColor(label, Kel::muted());
    row_->addWidget(label, 0, Qt::AlignVCenter);
    row_->addSpacing(10);
    text_ = new QLabel(holder);
    text_->setTextFormat(Qt::PlainText);
    text_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row_->addWidget(text_, 1);
    column->addWidget(holder);
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, Kel::line());
    divider->setPalette(palette);
    column->addWidget(divider);

    listen_.push_back(fw_.ui().connect([this](const FwUi&) { refresh(); }));
    listen_.push_back(fw_.drive().connect([this](const std::optional<UpdateDrive>&) { refresh(); }));
    listen_.push_back(fw_.via().connect([this](const std::string&) { refresh(); }));
    refresh();
}

void FirmwareLine::setBoard(std::optional<BoardInfo> b) {
    b_ = std::move(b);
    refresh();
}

void FirmwareLine::refresh() {
    facts_ = FirmwareLineModel::snapshot(fw_, driver_, b_);
    const FirmwareLineModel::Line next = FirmwareLineModel::line(facts_);
    if (built_ && next.d == shown_.d && next.checkButton == shown_.checkButton &&
        next.checkEnabled == shown_.checkEnabled)
        return;
    shown_ = next;
    built_ = true;
    rebuild();
}

void FirmwareLine::rebuild() {
    const auto& d = shown_.d;
    text_->setText(q(d.text));
    text_->setFont(KitFont::font(d.longText ? 11.5 : 12.5, QFont::DemiBold));
    text_->setWordWrap(d.longText);
    setColor(text_, Kel::colorFromHex(d.color));
    // One line at most three when long: the label keeps its height to three lines.
    text_->setMaximumHeight(d.longText ? QFontMetrics(text_->font()).lineSpacing() * 3 + 2 : QWIDGETSIZE_MAX);

    if (button_) {
        row_->removeWidget(button_);
        button_->deleteLater();
        button_ = nullptr;
    }
    if (check_) {
        row_->removeWidget(check_);
        check_->deleteLater();
        check_ = nullptr;
    }
    while (row_->count() > 3) { // label, space, text: the rest are spaces of the buttons
        QLayoutItem* item = row_->takeAt(3);
        delete item;
    }
    if (d.button) {
        row_->addSpacing(8);
        const auto action = d.button->action;
        button_ = new SmallButton(
            q(d.button->title), true, [this, action] { act(action); }, this);
        row_->addWidget(button_, 0, Qt::AlignVCenter);
    }
    if (shown_.checkButton) {
        row_->addSpacing(6);
        check_ = new FwCheckButton(this);
        check_->setEnabled(shown_.checkEnabled);
        QObject::connect(check_, &QAbstractButton::clicked, this, [this] { fw_.refreshNow(); });
        row_->addWidget(check_, 0, Qt::AlignVCenter);
    }
}

void FirmwareLine::act(FirmwareLineModel::Action action) {
    // Acts on what the row shows now; the manager decides again where it matters.
    const FirmwareLineModel::Facts f = FirmwareLineModel::snapshot(fw_, driver_, b_);
    switch (action) {
    case FirmwareLineModel::Action::cancel:
        FirmwareLineModel::cancel([this] { return fw_.store().ui().phase; }, *fw_.gate(),
                                  [this] { fw_.cancelTask(); });
        break;
    case FirmwareLineModel::Action::update:
        if (f.b && f.release && callbacks_.onUpdate)
            callbacks_.onUpdate(*f.b, *f.release);
        break;
    case FirmwareLineModel::Action::steps:
        if (f.release && callbacks_.onSteps)
            callbacks_.onSteps(f.offer, *f.release);
        break;
    case FirmwareLineModel::Action::copy:
        if (f.release && callbacks_.onCopy)
            callbacks_.onCopy(*f.release);
        break;
    }
    refresh();
}

} // namespace vantrel
