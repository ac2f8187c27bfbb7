/*
 * Keeps a row of capsule buttons in step with a list of texts and marks. setItems first adds or
 * removes chips to match the list, then writes each text and mark, and a click leaves through one
 * callback as the chip's position. A click changes neither text nor mark, so a new look comes only
 * with the caller's next update.
 */
#include "PrintFile/Chips.h"

#include "Kit/Kel.h"
#include "Kit/KitFont.h"
#include "PrintFile/FlowRow.h"

#include <QPainter>
#include <QPainterPath>

namespace vantrel {

Chip::Chip(QWidget* parent) : QAbstractButton(parent) {
    setFont(KitFont::font(13, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void Chip::setMarked(bool marked) {
    if (marked == marked_)
        return;
    marked_ = marked;
    update();
}

QSize Chip::sizeHint() const {
    const QFontMetrics metrics(font());
    // 13 on each side of the text and 6 above and below: a text 40 wide and 17 high asks for 66 by
    // 29.
    return {metrics.horizontalAdvance(text()) + 26, metrics.height() + 12};
}

void Chip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half of the 1.2 pen, so the outline is not cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6);
    QPainterPath capsule;
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    p.fillPath(capsule, marked_ ? Kel::purple() : QColor(Qt::white));
    p.setPen(QPen(marked_ ? Kel::deep() : Kel::cardLine(), 1.2));
    p.drawPath(capsule);
    p.setFont(font());
    p.setPen(marked_ ? QColor(Qt::white) : Kel::deep());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

Chips::Chips(std::function<void(int)> tap, QWidget* parent)
    : QWidget(parent), tap_(std::move(tap)), flow_(new FlowRow(8, this)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void Chips::setItems(const Items& items) {
    // Chips go from the back, so those that stay keep the index their click handler captured.
    while (chips_.size() > items.size()) {
        delete chips_.back();
        chips_.pop_back();
    }
    while (chips_.size() < items.size()) {
        auto* chip = new Chip(this);
        const int index = static_cast<int>(chips_.size());
        QObject::connect(chip, &QAbstractButton::clicked, this, [this, index] {
            if (tap_)
                tap_(index);
        });
        flow_->addWidget(chip);
        chips_.push_back(chip);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (chips_[i]->text() != items[i].first) {
            chips_[i]->setText(items[i].first);
            chips_[i]->updateGeometry();
        }
        chips_[i]->setMarked(items[i].second);
    }
}

Chip* Chips::chip(int index) const {
    return index >= 0 && index < chipCount() ? chips_[static_cast<std::size_t>(index)] : nullptr;
}

} // namespace vantrel
