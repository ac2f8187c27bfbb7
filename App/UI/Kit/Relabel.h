// Texts a widget sets once and keeps (a label's words, a tooltip, an accessible name) follow the
// language: `relabel(widget, apply)` runs `apply` now and again after every change of the current
// language, for as long as `widget` lives. Main thread only, as the language changes there.
#pragma once

#include <QObject>
#include <functional>

namespace vantrel {

void relabel(QObject* widget, std::function<void()> apply);

} // namespace vantrel
