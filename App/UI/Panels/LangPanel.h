// The language panel: a first row that follows the system's language, then the nine languages by
// their own names with their flags, in a 210-wide `PanelShell` at most 400 high with no heading. The
// current choice is marked (#F6ECF6, name in semibold): the automatic row while `automatic`, else the
// row of `current`. A click runs `onPick` with the row's code, or the empty code for the automatic
// row, also when the row is already marked; the shell stores it, applies it and closes the panel.
#pragma once

#include "Panels/PanelShell.h"

#include <QAbstractButton>
#include <functional>
#include <optional>
#include <string>

namespace vantrel {

class LangRow : public QAbstractButton {
public:
    static constexpr std::uint32_t markColor = 0xFFF6ECF6;

    LangRow(std::optional<std::string> code, const QString& name, bool on, QWidget* parent = nullptr);
    const std::optional<std::string>& code() const { return code_; }
    bool on() const { return on_; }
    QSize sizeHint() const override;
    QFont nameFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<std::string> code_;
    bool on_;
};

class LangPanel : public PanelShell {
public:
    static constexpr int panelWidth = 210;
    static constexpr int panelMaxHeight = 400;

    LangPanel(const std::string& current, bool automatic, std::function<void(const std::string&)> onPick,
              QWidget* parent = nullptr);
};

} // namespace vantrel
