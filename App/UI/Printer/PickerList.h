// The printer picker: a card with the header line and its reload button (the symbol turns while
// the network is swept), one `ChoiceRow` per local printer, one row per joined printer (made by
// the remote rows' maker), a divider and the button that adds a printer with an invitation link.
// It keeps no state of its own: `show` gives it the whole card, and rows are made again only when
// what they show changed. Every action is a callback.
#pragma once

#include "Printer/PickerModel.h"
#include "Printer/PrinterKit.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace vantrel {

class Pill;

// One local printer of the picker.
class ChoiceRow : public QAbstractButton {
public:
    ChoiceRow(const ChoiceRowView& view, std::function<void()> onClick, QWidget* parent = nullptr);
    const ChoiceRowView& view() const { return view_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Geometry, for tests: the chosen row's background and the first chip's rectangle.
    QRectF background() const;
    QRectF wifiChip() const;
    QRectF usbChip() const;
    QRectF stateDot() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Layout {
        QRectF bg, tile, title, wifi, usb, dot, stateText;
    };
    Layout layout() const;

    ChoiceRowView view_;
    Pill* pill_ = nullptr;
};

class PickerList : public QWidget {
public:
    struct Calls {
        std::function<void()> onReload;
        std::function<void()> onAdd;
        std::function<void(const RemotePrinter&)> onCloud;
        std::function<void(const RemotePrinter&)> onForgetCloud;
        std::function<void(const PrinterChoice&)> onPick;
    };
    // Makes the row of a joined printer (none: no row).
    using CloudRowMaker = std::function<QWidget*(const CloudRowView& row, std::function<void()> onForget,
                                                 std::function<void()> onClick, QWidget* parent)>;

    PickerList(Calls calls, CloudRowMaker cloudRow, QWidget* parent = nullptr);

    void show(const PickerView& view);
    const PickerView& view() const { return view_; }
    // Rows made since the card was built (local and remote).
    int rowsMade() const { return rowsMade_; }
    // Whether the reload symbol turns.
    bool turning() const { return spin_.isActive(); }
    const std::vector<ChoiceRow*>& rows() const { return rows_; }
    QAbstractButton* reloadButton() const { return reload_; }
    QAbstractButton* addButton() const { return add_; }
    QLabel* header() const { return header_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncSpin();

    Calls calls_;
    CloudRowMaker cloudRow_;
    PickerView view_;
    bool first_ = true;
    std::string code_; // the language the rows were made in
    QLabel* header_;
    QAbstractButton* reload_;
    QAbstractButton* add_;
    QVBoxLayout* local_;
    QVBoxLayout* remote_;
    std::vector<ChoiceRow*> rows_;
    std::vector<QWidget*> cloudRows_;
    int rowsMade_ = 0;
    QTimer spin_;
    QElapsedTimer spinClock_;
    double angle_ = 0;
};

} // namespace vantrel
