// Whether the user is in the middle of something an app update must not pull away: a
// print-a-file window (or the open panel before it, or the window that says a document is being
// laid out), a sheet or a question over the main window, or any other dialog of the app, modal or
// not. The self-update waits while this holds. Main actor only.
#pragma once

#include "ShellModel/Shell.h"

namespace vantrel {

bool dialogOpen(const Shell& shell);

} // namespace vantrel
