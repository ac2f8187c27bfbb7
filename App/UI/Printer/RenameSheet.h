// The rename sheet of the chosen printer, a window-modal dialog: the name field with its counter,
// hint and status line (RenameSheetModel), Cancel and Save. Save writes the name into the printer
// (Driver::setOnPrinter with SET key 1) on a task of the driver's; the answer comes back to the main
// actor and is dropped when the sheet is gone. While a save runs, Cancel, Escape and Return do
// nothing: the driver bounds the save, so it always ends. The sheet closes only on a name taken.
//
// Also the two round buttons of the screen's header: `RenameButton` (the pencil) and, in
// ForgetButton.h, the cross that asks to stop using the printer.
#pragma once

#include "Driver/PrintersFace.h"
#include "Printer/RenameSheetModel.h"
#include "Vtl/VtlMessages.h"

#include <QAbstractButton>
#include <QDialog>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QWidget;

namespace vantrel {

class KelButton;

class RenameSheet : public QDialog {
public:
    struct Hooks {
        // Writes `name` into printer `serial` and gives its answer; blocks. Default: the driver's
        // setOnPrinter with VtlClient::setName.
        std::function<VtlSetResult(const std::string& serial, const std::string& name)> set;
        // Runs blocking work off the main actor. Default: a task of the driver's own.
        std::function<void(std::function<void()>)> spawn;
    };

    // Over the app's driver: its printer book and directory, setOnPrinter on the driver's tasks.
    RenameSheet(PrintersFace printers, std::string serial, std::optional<BoardInfo> board, bool onCable,
                std::function<void()> onClose, QWidget* parent = nullptr, Hooks hooks = {});
    // Over given facts; `hooks` must then say how to save.
    RenameSheet(RenameSheetModel::Facts facts, std::function<void()> onClose, Hooks hooks,
                QWidget* parent = nullptr);
    static RenameSheetModel::Facts factsFor(PrintersFace printers, std::string serial,
                                            std::optional<BoardInfo> board, bool onCable);
    static Hooks driverHooks(PrintersFace printers, Hooks hooks);

    // Save with the cleaned name as it is now (the Save button and Return).
    void save();
    bool busy() const { return busy_; }
    const std::optional<std::string>& error() const { return error_; }
    const RenameSheetModel::View& view() const { return view_; }
    QLineEdit* field() const { return field_; }
    KelButton* saveButton() const { return save_; }
    KelButton* cancelButton() const { return cancel_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* counterLabel() const { return counter_; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void textChanged();
    void redraw();
    void finish(const std::optional<VtlSetResult>& result, std::exception_ptr error);
    // Runs `onClose` and closes the sheet unless that did.
    void closeWith(int code);

    RenameSheetModel::Facts facts_;
    std::function<void()> onClose_;
    Hooks hooks_;
    bool busy_ = false;
    bool closing_ = false;
    std::optional<std::string> error_;
    RenameSheetModel::View view_;
    QLineEdit* field_ = nullptr;
    QWidget* fieldFrame_ = nullptr;
    QLabel* counter_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* wifi_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* subtitle_ = nullptr;
    KelButton* cancel_ = nullptr;
    KelButton* save_ = nullptr;
};

// A symbol in a 24 × 24 circle stroked in `Kel.purple`; the circle is the hit area.
class CircleSymbolButton : public QAbstractButton {
public:
    CircleSymbolButton(const char* path, double symbolSize, QWidget* parent);
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    const char* path_;
    double symbolSize_;
};

// The pencil that opens the rename sheet ("printer.rename" as tooltip and name).
class RenameButton : public CircleSymbolButton {
public:
    explicit RenameButton(std::function<void()> action, QWidget* parent = nullptr);
};

} // namespace vantrel
