// The cards of the chosen printer: `SpecCard`, a titled white card that stacks its rows (and, in
// the printer card, a slot for the firmware line); `SpecLine`, one row of label and value with
// optional signal bars, drawn with QPainter; `SignalBars`, four bars of which `lit` are coloured.
#pragma once

#include "Printer/CardRows.h"
#include "Printer/PrinterKit.h"

#include <QPointer>
#include <QWidget>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace vantrel {

class SignalBars : public QWidget {
public:
    explicit SignalBars(int lit, QWidget* parent = nullptr);
    void setLit(int lit);
    int lit() const { return lit_; }
    // Four bars 3.5 wide, 2 apart, 4 to 13 high, in a frame 14 high.
    static constexpr double barWidth = 3.5;
    static constexpr double barGap = 2;
    static constexpr int frameHeight = 14;
    static int frameWidth() { return static_cast<int>(4 * barWidth + 3 * barGap + 0.999); }
    // Draws the bars with their bottoms on `bottom`, from `left`.
    static void paint(QPainter& painter, double left, double bottom, int lit);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int lit_;
};

class SpecLine : public QWidget {
public:
    explicit SpecLine(const SpecRow& row, QWidget* parent = nullptr);
    // Shows another row in place (nothing happens when it is the same).
    void set(const SpecRow& row);
    const SpecRow& row() const { return row_; }

    static constexpr int rowHeight = 40;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    SpecRow row_;
};

class SpecCard : public QWidget {
public:
    SpecCard(const QString& title, PrinterSymbol icon, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    // Shows `rows`, updating the lines in place; lines are made only when the count changes.
    void setRows(const std::vector<SpecRow>& rows);
    // A widget of another kind among the rows: after the first `afterRows` rows (the printer
    // card's firmware line). The card takes it over.
    void setSlot(QWidget* widget, int afterRows);
    // Content in place of rows (the connection card's rows). The card takes it over.
    void setContent(QWidget* widget);
    QWidget* slot() const { return slot_; }
    QWidget* content() const { return content_; }
    const std::vector<SpecLine*>& lines() const { return lines_; }
    // How many lines the card has made since it was built.
    int linesMade() const { return linesMade_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void arrange();

    QLabel* title_;
    QVBoxLayout* rows_;
    std::vector<SpecLine*> lines_;
    QPointer<QWidget> slot_;
    int slotAt_ = 0;
    QPointer<QWidget> content_;
    int linesMade_ = 0;
};

} // namespace vantrel
