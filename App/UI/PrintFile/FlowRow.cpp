/*
 * Arranges items in wrapped rows with one break rule used twice: measure tells how much room the
 * rows take, and place, called from setGeometry, tells where each item goes. Both work from the
 * items' size hints, so the height reported for a width fits the rows laid out at that width. The
 * layout owns its items and deletes those still in it at the end.
 */
#include "PrintFile/FlowRow.h"

#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace vantrel {

FlowRow::FlowRow(int spacing, QWidget* parent) : QLayout(parent), gap_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowRow::~FlowRow() {
    // takeAt gives null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

QSize FlowRow::measure(const std::vector<QSize>& items, std::optional<int> width, int spacing) {
    const long long limit = width ? *width : std::numeric_limits<long long>::max();
    long long x = 0, y = 0, rowHeight = 0, widest = 0;
    for (const QSize& item : items) {
        // With width 100, spacing 8 and items 50, 40 and 30 wide, the second ends at 58 + 40 = 98
        // and fits; the third would end at 136 and wraps. The test for x > 0 lets an item wider
        // than the limit stand alone without an empty row before it.
        if (x > 0 && x + item.width() > limit) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        widest = std::max(widest, x + item.width());
        x += item.width() + spacing;
        rowHeight = std::max<long long>(rowHeight, item.height());
    }
    return {static_cast<int>(width ? *width : widest), static_cast<int>(y + rowHeight)};
}

std::vector<QPoint> FlowRow::place(const std::vector<QSize>& items, const QRect& bounds, int spacing) {
    std::vector<QPoint> out;
    int x = bounds.left(), y = bounds.top(), rowHeight = 0;
    for (const QSize& item : items) {
        // The same rule as in measure; the two must change together. QRect::right() is one less
        // than left plus width, so it is not used here.
        if (x > bounds.left() && x + item.width() > bounds.left() + bounds.width()) {
            x = bounds.left();
            y += rowHeight + spacing;
            rowHeight = 0;
        }
        out.emplace_back(x, y);
        x += item.width() + spacing;
        rowHeight = std::max(rowHeight, item.height());
    }
    return out;
}

void FlowRow::addItem(QLayoutItem* item) {
    items_.append(item);
}

QLayoutItem* FlowRow::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* FlowRow::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

std::vector<QSize> FlowRow::sizes() const {
    std::vector<QSize> out;
    for (QLayoutItem* item : items_)
        out.push_back(item->sizeHint());
    return out;
}

int FlowRow::heightForWidth(int width) const {
    return measure(sizes(), width, gap_).height();
}

QSize FlowRow::sizeHint() const {
    return measure(sizes(), std::nullopt, gap_);
}

QSize FlowRow::minimumSize() const {
    int widest = 0;
    for (const QSize& size : sizes())
        widest = std::max(widest, size.width());
    return {widest, heightForWidth(widest)};
}

void FlowRow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const auto all = sizes();
    const auto at = place(all, rect, gap_);
    const Qt::LayoutDirection direction =
        parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight;
    for (int i = 0; i < items_.size(); ++i) {
        const QRect box(at[static_cast<std::size_t>(i)], all[static_cast<std::size_t>(i)]);
        // Boxes are worked out left to right and mirrored only here: in a rect 100 wide starting
        // at 0, a box 30 wide at 0 moves to 70 for a right-to-left parent.
        items_[i]->setGeometry(QStyle::visualRect(direction, rect, box));
    }
}

} // namespace vantrel
