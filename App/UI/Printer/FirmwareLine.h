// The "Firmware" row of the printer card: the printer's firmware with what the firmware manager
// offers or does for it (FirmwareLineModel), at most one button, and the button that checks for a
// release now. Redraws whenever the manager publishes; the buttons hand the choice back to the
// Printer screen through its callbacks, and Cancel goes through the manager's gate.
#pragma once

#include "Driver/PrintersFace.h"
#include "Printer/FirmwareLineModel.h"
#include "Runtime/Signal.h"
#include "Updates/FwManifest.h"

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QHBoxLayout;

namespace vantrel {

class FwManager;

// The round "⟳" button; grey while a release check runs.
class FwCheckButton : public QAbstractButton {
public:
    explicit FwCheckButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {26, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

class FirmwareLine : public QWidget {
public:
    struct Callbacks {
        std::function<void(const BoardInfo&, const FwManifest&)> onUpdate;
        std::function<void(FwOfferKind, const FwManifest&)> onSteps;
        std::function<void(const FwManifest&)> onCopy;
    };

    // What the line reads and what its own buttons call.
    struct Ports {
        std::function<FirmwareLineModel::Facts()> facts;
        std::function<void()> cancel;   // the Cancel button, through the manager's gate
        std::function<void()> checkNow; // the check button
    };

    FirmwareLine(Ports ports, Callbacks callbacks, QWidget* parent = nullptr);
    // Over the app's firmware manager and the driver's record of the chosen printer; redraws when
    // either publishes.
    static FirmwareLine* forApp(FwManager& fw, PrintersFace printers, Callbacks callbacks,
                                QWidget* parent = nullptr);

    void refresh();
    const FirmwareLineModel::Line& shown() const { return shown_; }
    QLabel* textLabel() const { return text_; }
    QAbstractButton* button() const { return button_; }
    FwCheckButton* checkButton() const { return check_; }

private:
    void rebuild();
    void act(FirmwareLineModel::Action action);

    Ports ports_;
    Callbacks callbacks_;
    FirmwareLineModel::Facts facts_;
    FirmwareLineModel::Line shown_;
    bool built_ = false;
    QHBoxLayout* row_ = nullptr;
    QLabel* text_ = nullptr;
    QAbstractButton* button_ = nullptr;
    FwCheckButton* check_ = nullptr;
    std::vector<Connection> listen_;
};

} // namespace vantrel
