/*
 * Draws a titled card whose rows are updated in place where possible. New rows go to the existing
 * lines when their count is unchanged; otherwise the lines are rebuilt and the card's layout is
 * filled again. The slot and content widgets go through that same refill, which reads the lines,
 * the slot position and the content from the card's fields. Each line paints its own label, value
 * and divider, and draws signal bars through a static painter function instead of a child widget.
 */
#include "Printer/SpecCard.h"

#include "Kit/Kel.h"
#include "Kit/KitFont.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vantrel {

// --- SignalBars ---

SignalBars::SignalBars(int lit, QWidget* parent) : QWidget(parent), lit_(lit) {
    // The width is 4 × 3.5 + 3 × 2 = 20; the 0.999 in frameWidth rounds a fractional sum up before
    // the cast.
    setFixedSize(frameWidth(), frameHeight);
}

void SignalBars::setLit(int lit) {
    if (lit == lit_)
        return;
    lit_ = lit;
    update();
}

void SignalBars::paint(QPainter& painter, double left, double bottom, int lit) {
    const QColor on = argb(CardRows::barColor(lit));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        // Heights run 4, 7, 10, 13, growing upwards from the shared bottom edge.
        const double h = 3.0 * i + 4;
        QPainterPath bar;
        bar.addRoundedRect(QRectF(left + i * (barWidth + barGap), bottom - h, barWidth, h), 1, 1);
        painter.setBrush(i < lit ? on : Kel::line());
        painter.drawPath(bar);
    }
    painter.restore();
}

void SignalBars::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, 0, height(), lit_);
}

// --- SpecLine ---

SpecLine::SpecLine(const SpecRow& row, QWidget* parent) : QWidget(parent), row_(row) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The extra unit holds the divider, so a line is 41 high, or 40 when it is the last.
    setFixedHeight(rowHeight + (row_.last ? 0 : 1));
}

void SpecLine::set(const SpecRow& row) {
    if (row == row_)
        return;
    row_ = row;
    // The new row may differ in `last`, which changes the height.
    setFixedHeight(rowHeight + (row_.last ? 0 : 1));
    update();
}

QSize SpecLine::sizeHint() const {
    return {300, rowHeight + (row_.last ? 0 : 1)};
}
QSize SpecLine::minimumSizeHint() const {
    return {120, rowHeight + (row_.last ? 0 : 1)};
}

void SpecLine::changeEvent(QEvent* event) {
    // The mirrored positions are worked out while painting, so a change of direction needs a
    // repaint.
    if (event->type() == QEvent::LayoutDirectionChange)
        update();
    QWidget::changeEvent(event);
}

void SpecLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const double w = width();
    const QFont labelFont = KitFont::font(12.5, QFont::Normal);
    const QFont valueFont = KitFont::font(12.5, QFont::DemiBold);
    const QFontMetricsF lm(labelFont);
    const QFontMetricsF vm(valueFont);
    const QString label = q(row_.label);
    const QString value = q(row_.value);

    // The label keeps its width (10 after it); the bars and the value take the rest from the end.
    const double labelW = std::min(lm.horizontalAdvance(label), w * 0.6);
    // A negative `bars` means the row has none; zero still draws four unlit bars.
    const double barsW = row_.bars >= 0 ? SignalBars::frameWidth() + 8 : 0;
    // At width 300 with a label of 100 and bars, 300 - 100 - 10 - 28 leaves 162 for the value,
    // which is elided to fit. The floor of 0 covers very narrow lines.
    const double valueRoom = std::max(0.0, w - labelW - 10 - barsW);
    const QString shown = vm.elidedText(value, Qt::ElideRight, valueRoom);
    const double valueW = vm.horizontalAdvance(shown);

    // Positions are given as for left to right and mirrored here. At width 300, a 50 wide value
    // starting at 250 moves to 0.
    auto x = [&](double from, double width) { return rtl ? w - from - width : from; };
    const QRectF band(0, 0, w, rowHeight);

    p.setFont(labelFont);
    p.setPen(Kel::muted());
    p.drawText(QRectF(x(0, labelW), 0, labelW, rowHeight), Qt::AlignVCenter | Qt::AlignLeft,
               lm.elidedText(label, Qt::ElideRight, labelW));

    p.setFont(valueFont);
    p.setPen(argb(row_.color));
    p.drawText(QRectF(x(w - valueW, valueW), 0, valueW + 1, rowHeight), Qt::AlignVCenter | Qt::AlignLeft,
               shown);

    if (row_.bars >= 0) {
        // The bars sit 8 before the value as actually drawn, so they move with its length.
        const double barsLeft = w - valueW - 8 - SignalBars::frameWidth();
        const double bottom = band.center().y() + SignalBars::frameHeight / 2.0;
        SignalBars::paint(p, x(barsLeft, SignalBars::frameWidth()), bottom, row_.bars);
    }
    if (!row_.last)
        p.fillRect(QRectF(0, rowHeight, w, 1), Kel::line());
}

// --- SpecCard ---

SpecCard::SpecCard(const QString& title, PrinterSymbol icon, QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 8);
    column->setSpacing(0);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(new SymbolView(icon, 15, Kel::purple(), this), 0, Qt::AlignVCenter);
    title_ = plainLabel(title, 13.5, QFont::DemiBold, Kel::deep(), this);
    head->addWidget(title_, 1, Qt::AlignVCenter);
    column->addLayout(head);
    column->addSpacing(4);
    // The rows have a layout of their own, so arrange can empty it without touching the title.
    rows_ = new QVBoxLayout;
    rows_->setSpacing(0);
    rows_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(rows_);
}

void SpecCard::setTitle(const QString& title) {
    if (title_->text() != title)
        title_->setText(title);
}

void SpecCard::setRows(const std::vector<SpecRow>& rows) {
    // A changed count deletes the old lines, so pointers taken from lines() before this call are
    // then dead.
    if (rows.size() != lines_.size()) {
        for (auto* line : lines_)
            delete line;
        lines_.clear();
        for (const auto& r : rows) {
            lines_.push_back(new SpecLine(r, this));
            ++linesMade_;
        }
        arrange();
        return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
        lines_[i]->set(rows[i]);
}

void SpecCard::setSlot(QWidget* widget, int afterRows) {
    // Passing the same widget again only moves it; another widget, or null, deletes the old one.
    if (slot_ && slot_ != widget)
        delete slot_;
    slot_ = widget;
    slotAt_ = afterRows;
    if (widget)
        widget->setParent(this);
    arrange();
}

void SpecCard::setContent(QWidget* widget) {
    if (content_ && content_ != widget)
        delete content_;
    content_ = widget;
    if (widget)
        widget->setParent(this);
    arrange();
}

void SpecCard::arrange() {
    // takeAt hands over the layout item, and deleting that leaves its widget alive.
    while (rows_->count() > 0)
        delete rows_->takeAt(0);
    // Runs one step past the last line so the slot can follow all rows: with 3 rows, positions 0
    // to 3 work. A higher position leaves the slot out of the layout until a later arrange finds
    // enough rows.
    for (std::size_t i = 0; i <= lines_.size(); ++i) {
        if (slot_ && static_cast<int>(i) == slotAt_) {
            rows_->addWidget(slot_);
            // setParent hides a widget, so it has to be shown again once placed.
            slot_->show();
        }
        if (i < lines_.size()) {
            rows_->addWidget(lines_[i]);
            lines_[i]->show();
        }
    }
    if (content_) {
        rows_->addWidget(content_);
        content_->show();
    }
}

void SpecCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintWhiteCard(p, rect());
}

} // namespace vantrel
