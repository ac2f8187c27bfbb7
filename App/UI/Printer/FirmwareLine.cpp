/*
 * Draws the firmware row and turns its clicks into calls. `refresh` reads the facts through
 * `ports_`, has the model make a line and calls `rebuild` only when the visible parts differ from
 * those shown. A click on the offered action goes to `act`, which reads the facts again, calls a
 * port or a callback and then refreshes. `forApp` supplies the ports for the real manager and ties
 * four signals to `refresh`.
 */
#include "Printer/FirmwareLine.h"

#include "Driver/PrintersFace.h"
#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/KitFont.h"
#include "Kit/Relabel.h"
#include "Printer/PrinterKit.h"
#include "Text/L10n.h"
#include "Updates/FwManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vantrel {

FwCheckButton::FwCheckButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(26, 24);
    setCursor(Qt::PointingHandCursor);
    relabel(this, [this] {
        setAccessibleName(q(L10n::t("fw.refresh.tip")));
        // Qt takes a tooltip that looks like markup for rich text, so the words are escaped here;
        // the accessible name is read out as it is and stays unescaped.
        setToolTip(q(L10n::t("fw.refresh.tip")).toHtmlEscaped());
    });
}

void FwCheckButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isEnabled();
    QPainterPath shape;
    // The inset is half of the 1.2 wide pen, which keeps the outline inside the widget: 0.6 + 24.8
    // + 0.6 = 26 across and 0.6 + 22.8 + 0.6 = 24 down.
    shape.addRoundedRect(QRectF(0.6, 0.6, 24.8, 22.8), 9, 9);
    p.fillPath(shape, on ? QColor(Qt::white) : Kel::colorFromHex(0xFFEAEAEA));
    p.setPen(QPen(on ? Kel::purple() : Kel::colorFromHex(0xFFC0C0C0), 1.2));
    p.drawPath(shape);
    p.setPen(on ? Kel::deep() : Kel::colorFromHex(0xFF888888));
    p.setFont(KitFont::font(13, QFont::DemiBold));
    p.drawText(rect(), Qt::AlignCenter, QString::fromUtf8("\u27F3"));
}

// The ports keep a reference to `fw`, so the manager must outlive the line; `printers` is held by
// value.
FirmwareLine* FirmwareLine::forApp(FwManager& fw, PrintersFace printers, Callbacks callbacks,
                                   QWidget* parent) {
    Ports ports;
    ports.facts = [&fw, printers] { return FirmwareLineModel::snapshot(fw, printers, printers.board()); };
    ports.cancel = [&fw] {
        // The phase is read from the store at the moment of the click, not from the facts the row
        // was drawn with, which may be older.
        FirmwareLineModel::cancel([&fw] { return fw.store().ui().phase; }, *fw.gate(),
                                  [&fw] { fw.cancelTask(); });
    };
    ports.checkNow = [&fw] { fw.refreshNow(); };
    auto* line = new FirmwareLine(std::move(ports), std::move(callbacks), parent);
    // The handlers hold a bare pointer to the line, so their connections are kept in the line
    // itself.
    line->listen_.push_back(fw.ui().connect([line](const FwUi&) { line->refresh(); }));
    line->listen_.push_back(
        fw.drive().connect([line](const std::optional<UpdateDrive>&) { line->refresh(); }));
    line->listen_.push_back(fw.via().connect([line](const std::string&) { line->refresh(); }));
    line->listen_.push_back(
        printers.boardObservable().connect([line](const std::optional<BoardInfo>&) { line->refresh(); }));
    return line;
}

FirmwareLine::FirmwareLine(Ports ports, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), ports_(std::move(ports)), callbacks_(std::move(callbacks)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* holder = new QWidget(this);
    holder->setMinimumHeight(40);
    row_ = new QHBoxLayout(holder);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    auto* label = new QLabel(holder);
    relabel(label, [label] { label->setText(q(L10n::t("printer.firmware"))); });
    label->setTextFormat(Qt::PlainText);
    label->setFont(KitFont::font(12.5));
    Kel::setTextColor(label, Kel::muted());
    // Label, gap and text take places 0 to 2 of the row and stay there. `rebuild` counts on this
    // when it clears whatever comes after them.
    row_->addWidget(label, 0, Qt::AlignVCenter);
    row_->addSpacing(10);
    text_ = new QLabel(holder);
    // Versions, error texts and drive names end up here; as plain text none of them can be taken
    // for markup.
    text_->setTextFormat(Qt::PlainText);
    text_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The stretch gives the text all the spare width, which pushes the buttons to the trailing
    // edge.
    row_->addWidget(text_, 1);
    column->addWidget(holder);
    column->addWidget(divider(this));

    // The line's words are made by its model: a change of language draws it again.
    relabel(this, [this] { refresh(); });
}

void FirmwareLine::refresh() {
    facts_ = ports_.facts ? ports_.facts() : FirmwareLineModel::Facts{};
    const FirmwareLineModel::Line next = FirmwareLineModel::line(facts_);
    // `built_` forces the first drawing even if the line equals a default one. The kind is not
    // compared, because `rebuild` does not read it. Skipping an equal line also keeps a button
    // from being replaced under the pointer.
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
    // Set before the height below is worked out, since that measures this font. With a line
    // spacing of 15 a long text gets 15 * 3 + 2 = 47 pixels; a short one has the limit lifted
    // again.
    text_->setFont(KitFont::font(d.longText ? 11.5 : 12.5, QFont::DemiBold));
    text_->setWordWrap(d.longText);
    Kel::setTextColor(text_, Kel::colorFromHex(d.color));
    // One line at most three when long: the label keeps its height to three lines.
    text_->setMaximumHeight(d.longText ? QFontMetrics(text_->font()).lineSpacing() * 3 + 2 : QWIDGETSIZE_MAX);
    // Beyond three lines the rest is cut below, never above.
    text_->setAlignment(Qt::AlignTrailing | (d.longText ? Qt::AlignTop : Qt::AlignVCenter));

    // A click on this button can lead here through `act` and `refresh`, so it is deleted later:
    // deleting it now would destroy the sender while its signal is still running. The pointer is
    // cleared at once, so `button()` does not return the old one.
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
        // Later items move down after each take, so the index stays 3. `takeAt` hands over
        // ownership, and the item must be deleted here.
        QLayoutItem* item = row_->takeAt(3);
        delete item;
    }
    if (d.button) {
        row_->addSpacing(8);
        // Copied, because `d` refers to `shown_`, which the next refresh overwrites while the old
        // button may still exist.
        const auto action = d.button->action;
        button_ = new SmallButton(
            q(d.button->title), true, [this, action] { act(action); }, this);
        row_->addWidget(button_, 0, Qt::AlignVCenter);
    }
    if (shown_.checkButton) {
        row_->addSpacing(6);
        check_ = new FwCheckButton(this);
        check_->setEnabled(shown_.checkEnabled);
        QObject::connect(check_, &QAbstractButton::clicked, this, [this] {
            if (ports_.checkNow)
                ports_.checkNow();
        });
        row_->addWidget(check_, 0, Qt::AlignVCenter);
    }
}

// The board or the release may have gone since the row was drawn. The choice then does nothing,
// and the closing refresh brings the row up to date.
void FirmwareLine::act(FirmwareLineModel::Action action) {
    // Acts on what the row shows now; the manager decides again where it matters.
    const FirmwareLineModel::Facts f = ports_.facts ? ports_.facts() : FirmwareLineModel::Facts{};
    switch (action) {
    case FirmwareLineModel::Action::cancel:
        if (ports_.cancel)
            ports_.cancel();
        break;
    case FirmwareLineModel::Action::update:
        if (f.b && f.release && callbacks_.onUpdate)
            callbacks_.onUpdate(*f.b, *f.release);
        break;
    // The steps need only the offer and the release, so they open without a board record, unlike
    // an update.
    case FirmwareLineModel::Action::steps:
        if (f.release && callbacks_.onSteps)
            callbacks_.onSteps(f.offer, *f.release);
        break;
    case FirmwareLineModel::Action::copy:
        if (f.release && callbacks_.onCopy)
            callbacks_.onCopy(*f.release);
        break;
    }
    // Runs after the callback has returned, so a callback must not delete the line directly.
    refresh();
}

} // namespace vantrel
