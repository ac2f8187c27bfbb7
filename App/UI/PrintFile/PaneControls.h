// The controls the print-a-file window's options pane is built of: the check row and the switch,
// buttons drawn by a function (the copies' step keys, links), the rounded box and field, and a
// printer's row in the list of printers.
#pragma once

#include "Kit/Kel.h"
#include "PrintFile/PrintFileTexts.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QWidget>
#include <functional>
#include <string>

class QScrollArea;

namespace vantrel {

// A row with a check box, a text and an optional text at its end. A long text wraps onto more lines.
class CheckRow : public QAbstractButton {
public:
    CheckRow(std::function<void()> tap, QWidget* parent = nullptr);
    void set(const QString& text, const QString& right, bool on);
    bool on() const { return on_; }
    const QString& right() const { return right_; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // Where the text is drawn in a row of `width`, less its end text, and how high its lines are.
    QRect textBox(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString right_;
    bool on_ = false;
};

// An on/off switch tinted purple.
class Switch : public QAbstractButton {
public:
    Switch(std::function<void(bool)> turned, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

namespace PaneControls {

// The box as drawn in `widget`: mirrored in a right-to-left layout.
QRect mirrored(const QWidget* widget, const QRect& box);

// A button drawn by a function; the whole rectangle takes clicks.
class PaintedButton : public QAbstractButton {
public:
    using Paint = std::function<void(QPainter&, const PaintedButton&)>;
    PaintedButton(Paint paint, QSize size, std::function<void()> action, QWidget* parent)
        : QAbstractButton(parent), paint_(std::move(paint)), size_(size) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        QObject::connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    }
    QSize sizeHint() const override { return size_; }
    void setHint(QSize size) {
        if (size != size_) {
            size_ = size;
            updateGeometry();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Paint paint_;
    QSize size_;
};

// The square minus and plus keys of the copies.
PaintedButton* stepKey(const QString& sign, std::function<void()> action, QWidget* parent);

// A link-styled button.
PaintedButton* link(std::function<void()> action, QWidget* parent);

void sizeLink(PaintedButton* button, const std::string& text);

// A white rounded box with the card's outline around a part of the pane.
class RoundBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override;
};

// A scroll area without its frame and background.
void clear(QScrollArea* area);

// A field with a rounded white box and a purple (or error) outline.
class BoxField : public QLineEdit {
public:
    BoxField(double size, QFont::Weight weight, QWidget* parent);
    void setOutline(const QColor& color) {
        if (color != outline_) {
            outline_ = color;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor outline_ = Kel::purple();
};

// One printer of the list: the icon tile, name and state, the route badge and the tick.
class PrinterRowButton final : public QAbstractButton {
public:
    PrinterRowButton(std::function<void()> action, QWidget* parent);
    void set(const PrintFileTexts::PrinterRow& row, bool chosen);
    QSize sizeHint() const override { return {300, 50}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    PrintFileTexts::PrinterRow row_;
    bool chosen_ = false;
};

} // namespace PaneControls

} // namespace vantrel
