// Small pieces the Printer tab's views share: its symbols, a text from outside made safe for one
// line in a bidi isolate, a label set up the tab's way, a divider and the white card's look.
#pragma once

#include "Kit/Kel.h"
#include "Text/Palette.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <string>

class QPainter;

namespace vantrel {

enum class PrinterSymbol { printer, wifi, cloud, cable, pencil, xmark, reload, triangleUp, triangleDown };

// Draws `symbol` centred in `frame`, at the size of the frame's shorter side, in `color`; `weight`
// scales the stroke of the line symbols (1 regular, 1.4 bold).
void paintSymbol(QPainter& painter, const QRectF& frame, PrinterSymbol symbol, const QColor& color,
                 double weight = 1.2);

// A symbol as a widget of a fixed size.
class SymbolView : public QWidget {
public:
    SymbolView(PrinterSymbol symbol, int size, const QColor& color, QWidget* parent = nullptr);
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PrinterSymbol symbol_;
    QColor color_;
};

// A text from outside (a printer or host name, an SSID) for one line: control characters become
// spaces, bidi controls go, and the whole sits in a first-strong isolate so that it cannot reorder
// the text around it.
QString isolated(const std::string& text);

QColor argb(Palette::Argb value);

// A plain-text label in the kit's font.
QLabel* plainLabel(const QString& text, double size, QFont::Weight weight, const QColor& color,
                   QWidget* parent);

// A rule across its column, one pixel high, in the line colour.
QWidget* divider(QWidget* parent);

// Fills `rect` as the tab's white cards are: rounded by 12, outlined in the cards' line.
void paintWhiteCard(QPainter& painter, const QRect& rect);

// One line of plain text, cut with "…" when it does not fit its width.
class ElidedLabel : public QWidget {
public:
    ElidedLabel(double size, QFont::Weight weight, const QColor& color, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
};

} // namespace vantrel
