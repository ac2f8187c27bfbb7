// A round header button with a count badge: the jobs and notices buttons of the window header.
// A plain stand-in until the panels' own button exists; made as that one is (kind, count, badge
// colour, size, action).
#pragma once

#include "Root/Panel.h"

#include <QAbstractButton>
#include <QColor>
#include <functional>

namespace vantrel {

class HeaderButton : public QAbstractButton {
public:
    HeaderButton(Panel kind, std::int64_t count, const QColor& badge, int size, std::function<void()> action,
                 QWidget* parent = nullptr);

    void setCount(std::int64_t count);
    void setBadge(const QColor& badge);
    std::int64_t count() const { return count_; }
    const QColor& badge() const { return badge_; }
    Panel kind() const { return kind_; }
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Panel kind_;
    std::int64_t count_;
    QColor badge_;
    int size_;
};

} // namespace vantrel
