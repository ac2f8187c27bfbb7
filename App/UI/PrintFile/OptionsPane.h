// The print-a-file window's right pane: the printers, the Excel card, pages, two-sided printing,
// copies, paper, orientation and the print options in a scroll area, and the Cancel and Print
// buttons below it. Every control shows one of the model's values and calls one of its
// operations; `refresh` draws the model again (texts too, so a change of language relabels it).
#pragma once

#include "PrintFile/PrintFileModel.h"

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace vantrel {

class CheckRow;
class Chips;
class KelButton;
class Switch;
class Tick;
class TickSlider;

class OptionsPane : public QWidget {
public:
    OptionsPane(PrintFileModel& model, std::function<void()> print, std::function<void()> close,
                QWidget* parent = nullptr);
    void refresh();
    // The note above the buttons when the job could not be queued (set by the window).
    void setFailed(bool failed);

    // What tests and screens look at.
    QLineEdit* copiesField() const { return copiesField_; }
    QLineEdit* rangeField() const { return rangeField_; }
    QLineEdit* marginField() const { return marginField_; }
    KelButton* printButton() const { return printButton_; }
    Chips* paperChips() const { return paperChips_; }
    QLabel* noteLabel() const { return note_; }
    TickSlider* darknessSlider() const { return slider_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* section(QVBoxLayout* column);
    QLabel* sectionLabel(QVBoxLayout* layout, QWidget* parent);
    void refreshPrinters(const std::vector<PrinterDirectory::Entry>& targets,
                         const std::vector<std::string>& picked);
    void refreshExcel();
    // The print options section (PrintOptionsSection.cpp).
    void buildOptions(QVBoxLayout* column);
    void refreshOptions();

    PrintFileModel& model_;
    std::function<void()> print_;
    std::function<void()> close_;
    bool failed_ = false;

    // printers
    QLabel* printerLabel_;
    QAbstractButton* selectAll_;
    QScrollArea* printerBox_;
    QVBoxLayout* printerRows_;
    QLabel* printerEmpty_;
    QLabel* printerHint_;
    std::vector<std::string> rowKeys_;
    std::vector<QAbstractButton*> rows_;
    // excel
    QWidget* excel_;
    QLabel* excelSheets_;
    QScrollArea* sheetList_;
    QVBoxLayout* sheetRows_;
    std::vector<CheckRow*> sheets_;
    QLabel* excelFit_;
    Chips* fitChips_;
    CheckRow* grid_;
    // pages
    QWidget* pagesSection_;
    QLabel* pagesLabel_;
    Chips* parityChips_;
    QLineEdit* rangeField_;
    QLabel* chosen_;
    // two-sided
    QWidget* duplexSection_;
    QLabel* duplexText_;
    Switch* duplexSwitch_;
    QLabel* duplexLine_;
    // copies
    QLabel* copiesLabel_;
    QAbstractButton* minus_;
    QLineEdit* copiesField_;
    QAbstractButton* plus_;
    QLabel* copiesMax_;
    // paper and orientation
    QLabel* paperLabel_;
    Chips* paperChips_;
    QWidget* turnSection_;
    QLabel* turnLabel_;
    Chips* turnChips_;
    // print options
    QAbstractButton* optHeader_;
    QLabel* optHint_;
    QWidget* optRows_;
    QLabel* darknessText_;
    QLabel* darknessValue_;
    TickSlider* slider_;
    QLabel* darknessHint_;
    QWidget* bleedBlock_;
    CheckRow* fit_;
    QWidget* marginRow_;
    QLabel* marginText_;
    QLineEdit* marginField_;
    QLabel* bleedNote_;
    QAbstractButton* reset_;
    QAbstractButton* save_;
    QLabel* saved_;
    // buttons
    QLabel* note_;
    KelButton* cancelButton_;
    KelButton* printButton_;
};

} // namespace vantrel
