// A row of capsule-shaped choices that wraps onto more rows (FlowRow, spacing 8). The caller marks
// any number of chips and hears which one was clicked; a chip never changes its own look.
#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

namespace vantrel {

class FlowRow;

class Chip : public QAbstractButton {
public:
    Chip(QWidget* parent);
    void setMarked(bool marked);
    bool marked() const { return marked_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool marked_ = false;
};

class Chips : public QWidget {
public:
    using Items = std::vector<std::pair<QString, bool>>;
    Chips(std::function<void(int)> tap, QWidget* parent = nullptr);
    void setItems(const Items& items);
    Chip* chip(int index) const;
    int chipCount() const { return static_cast<int>(chips_.size()); }

private:
    std::function<void(int)> tap_;
    FlowRow* flow_;
    std::vector<Chip*> chips_;
};

} // namespace vantrel
