// The "Print a file" button at the hero card's top corner: a white capsule (light purple under the
// pointer) outlined in purple, with a page-and-arrow icon and the label.
#pragma once

#include <QAbstractButton>
#include <functional>

namespace vantrel {

class FileButton : public QAbstractButton {
public:
    FileButton(const QString& label, std::function<void()> action, QWidget* parent = nullptr);
    void setLabel(const QString& label);
    bool hover() const { return hover_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hover_ = false;
};

} // namespace vantrel
