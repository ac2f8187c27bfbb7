// A coloured label: the text in its colour on a light wash of the same colour, in a rounded frame.
#pragma once

#include <QColor>
#include <QWidget>

namespace vantrel {

class Pill : public QWidget {
public:
    Pill(const QString& text, const QColor& color, QWidget* parent = nullptr);

    void setText(const QString& text);
    void setColor(const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
};

} // namespace vantrel
