// A square check box, 18 by 18: purple with a white tick when on, an empty grey outline when off.
// It takes no clicks itself; the row that holds it does.
#pragma once

#include <QWidget>

namespace vantrel {

class CheckBox : public QWidget {
public:
    explicit CheckBox(bool on, QWidget* parent = nullptr);

    void setOn(bool on);
    bool on() const { return on_; }
    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_;
};

} // namespace vantrel
