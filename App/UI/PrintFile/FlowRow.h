// A layout that places its items side by side at their own sizes and starts a new row when the next
// item does not fit, like words in a paragraph; rows start at the leading edge (the right in Arabic),
// items sit at the top of their row. Its height follows its width (height for width).
#pragma once

#include <QLayout>
#include <QList>
#include <optional>
#include <vector>

namespace vantrel {

class FlowRow : public QLayout {
public:
    explicit FlowRow(int spacing, QWidget* parent = nullptr);
    ~FlowRow() override;

    // The size the items need within `width` (all on one row without one): the width offered, or
    // the one row's width; the rows' heights with `spacing` between them.
    static QSize measure(const std::vector<QSize>& items, std::optional<int> width, int spacing);
    // The top-left corner of each item within `bounds`, left to right.
    static std::vector<QPoint> place(const std::vector<QSize>& items, const QRect& bounds, int spacing);

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSize> sizes() const;
    int gap_;
    QList<QLayoutItem*> items_;
};

} // namespace vantrel
