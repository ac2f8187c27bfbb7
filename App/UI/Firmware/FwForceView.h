// The required-update sheet: a backdrop over the whole area it is given (it takes every
// click, so nothing below is reached) and a card in its middle with the icon, the title,
// the body, a progress row, the status and one button. A plain QWidget that the main
// window hosts over its content; it never closes itself.
//
// `show(look)` draws a FwSheetLook; `bind` follows a firmware manager (its `ui`,
// `forceRev`, `drive` and `via`) and calls `updateNowOrWhenFree()` on the button.
// Printer texts (the name, versions, messages) are shown as plain text.
#pragma once

#include "Firmware/FwSheet.h"
#include "Runtime/Signal.h"

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;

namespace vantrel {

class FwManager;
class KelButton;

class FwForceView : public QWidget {
public:
    static constexpr std::uint32_t backdropColor = 0xF2F7F2F7;
    static constexpr int cardMaxWidth = 460;

    explicit FwForceView(QWidget* parent = nullptr);
    ~FwForceView() override;

    // Follows `fw`; `name` gives the chosen printer's display name at each redraw.
    void bind(FwManager& fw, std::function<std::string()> name);
    // What the button does (bind sets it to the manager's updateNowOrWhenFree).
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    void show(const FwSheetLook& look);
    const FwSheetLook& look() const { return look_; }

    // For tests: the parts as drawn.
    QLabel* statusLabel() const { return status_; }
    QProgressBar* bar() const { return bar_; }
    QLabel* percentLabel() const { return percent_; }
    KelButton* button() const { return button_; }
    QWidget* card() const { return card_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void redraw();

    FwManager* fw_ = nullptr;
    std::function<std::string()> name_;
    std::function<void()> action_;
    FwSheetLook look_;
    std::vector<Connection> connections_;
    QWidget* card_;
    QLabel* title_;
    QLabel* body_;
    QWidget* progressRow_;
    QProgressBar* bar_;
    QLabel* percent_;
    QLabel* status_;
    KelButton* button_ = nullptr;
    QWidget* buttonRow_;
};

} // namespace vantrel
