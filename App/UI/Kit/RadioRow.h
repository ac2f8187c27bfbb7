// One choice of a group: a ring (filled in the middle when on) and the text beside it. The whole row
// takes clicks, and a click calls the action whether the row is on or not.
#pragma once

#include <QAbstractButton>
#include <functional>

namespace vantrel {

class RadioRow : public QAbstractButton {
public:
    RadioRow(const QString& text, bool on, std::function<void()> action, QWidget* parent = nullptr);

    void setOn(bool on);
    bool on() const { return on_; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_;
};

} // namespace vantrel
