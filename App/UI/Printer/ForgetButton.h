// The cross of the Printer screen's header that asks to stop using the chosen printer: the screen
// asks first, then calls Driver::forget().
#pragma once

#include "Printer/RenameSheet.h"

#include <functional>

namespace vantrel {

class ForgetButton : public CircleSymbolButton {
public:
    explicit ForgetButton(std::function<void()> action, QWidget* parent = nullptr);
};

} // namespace vantrel
