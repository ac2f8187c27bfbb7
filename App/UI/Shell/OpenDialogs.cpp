#include "Shell/OpenDialogs.h"

#include "PrintFile/PrepareWindow.h"
#include "PrintFile/PrintFileWindow.h"

#include <QApplication>
#include <QDialog>

namespace vantrel {

bool dialogOpen(const Shell& shell) {
    // A pick waits for its window or shows in it; the open panel is up.
    if (shell.filePick.get() || shell.picking)
        return true;
    if (QApplication::activeModalWidget())
        return true;
    // Sheets and questions are dialogs of their own over the main window, most of them only
    // window-modal; the print-a-file and preparing windows are plain windows.
    const auto widgets = QApplication::topLevelWidgets();
    return std::any_of(widgets.begin(), widgets.end(), [](const QWidget* widget) {
        return widget->isVisible() &&
               (qobject_cast<const QDialog*>(widget) || dynamic_cast<const PrintFileWindow*>(widget) ||
                dynamic_cast<const PrepareWindow*>(widget));
    });
}

} // namespace vantrel
