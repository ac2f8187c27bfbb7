// The white container of the screens: its content in a column at the leading edge, the card as wide as
// its parent allows, and 10 of empty space below it to part stacked cards.
#pragma once

#include <QVBoxLayout>
#include <QWidget>

namespace vantrel {

class Card : public QWidget {
public:
    explicit Card(QWidget* parent = nullptr);

    // Adds a row of content at the leading edge (it keeps its own width).
    void addContent(QWidget* content);
    QVBoxLayout* contentLayout() const { return layout_; }

    static constexpr int spaceBelow = 10;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_;
};

} // namespace vantrel
