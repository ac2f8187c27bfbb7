// The Settings tab: the print queue card (install, update, remove with administrator rights), the
// window-opening choice, and the page position card (six calibration fields, borderless fit,
// darkness, Save and the factory reset). It draws a `SettingsModel` and runs its blocking work:
// the queue tools on a task of the driver's own (off the main actor), the calibration write through
// `Driver::setOnPrinter` likewise. Every answer comes back to the main actor and is dropped once
// the screen is gone. Each time the screen is shown it loads the fields and reads the queues
// again; it follows the print defaults, the shift printer's calibration and the language.
//
// Main actor only.
#pragma once

#include "Driver/SettingsFace.h"
#include "Platform/PrinterSetup.h"
#include "Runtime/Signal.h"
#include "Screens/SettingsModel.h"

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;

namespace vantrel {

class KelButton;
class RadioRow;
class CheckBox;
class TickSlider;

class SettingsScreen : public QWidget {
public:
    struct Options {
        PrinterSetup setup; // the queue tools
        // The factory-reset question (true: yes); the queue result or a switch not saved. Default:
        // message boxes.
        std::function<bool(QWidget* parent)> confirmReset;
        std::function<void(QWidget* parent, const std::string& title, const std::string& text)> alert;
    };

    SettingsScreen(SettingsFace driver, Options options, QWidget* parent = nullptr);
    ~SettingsScreen() override;

    SettingsModel& model() { return model_; }
    // What the model reads of the driver now.
    SettingsFacts facts() const;

    // The actions of the controls (tests press them here or through the widgets).
    void save();
    void setup(PrinterSetup::Action action);
    void checkQueues();
    void load();

    // Draws the model again.
    void refresh();

    QLabel* queueStatus() const { return queueStatus_; }
    KelButton* installButton() const { return install_; }
    KelButton* removeButton() const { return remove_; }
    QLineEdit* field(std::size_t i) const { return fields_.at(i); }
    TickSlider* darknessSlider() const { return slider_; }
    QLabel* darknessValue() const { return darknessValue_; }
    QLabel* savedLine() const { return saved_; }
    QLabel* shiftPlace() const { return shiftPlace_; }
    RadioRow* onPrintRow() const { return onPrintRow_; }
    RadioRow* onErrorRow() const { return onErrorRow_; }
    CheckBox* fullBleedBox() const { return fullBleedBox_; }
    KelButton* saveButton() const { return save_; }
    KelButton* resetButton() const { return reset_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void retranslate();
    void reset();
    void toggleFullBleed();
    void setOnPrint(bool on);
    // Shows the model's message, if it has one.
    void alertMessage();

    SettingsFace driver_;
    Options options_;
    SettingsModel model_;
    std::string watchKey_;

    QLabel* queueTitle_ = nullptr;
    QLabel* queueStatus_ = nullptr;
    KelButton* install_ = nullptr;
    KelButton* remove_ = nullptr;
    QLabel* appTitle_ = nullptr;
    QLabel* openWhen_ = nullptr;
    RadioRow* onPrintRow_ = nullptr;
    RadioRow* onErrorRow_ = nullptr;
    QLabel* placeTitle_ = nullptr;
    QLabel* shiftPlace_ = nullptr;
    std::array<QLabel*, SettingsModel::fieldCount> labels_{};
    std::array<QLineEdit*, SettingsModel::fieldCount> fields_{};
    CheckBox* fullBleedBox_ = nullptr;
    QLabel* fullBleedText_ = nullptr;
    QLabel* darknessLabel_ = nullptr;
    TickSlider* slider_ = nullptr;
    QLabel* darknessValue_ = nullptr;
    QLabel* hint_ = nullptr;
    KelButton* save_ = nullptr;
    KelButton* reset_ = nullptr;
    QLabel* saved_ = nullptr;

    std::vector<Connection> bag_;
    int l10nToken_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vantrel
