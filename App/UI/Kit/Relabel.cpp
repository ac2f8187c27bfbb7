/*
 * Runs the texts' setter at once and then from a language observer.
 */
#include "Kit/Relabel.h"

#include "Text/L10n.h"

#include <QPointer>

namespace vantrel {

void relabel(QObject* widget, std::function<void()> apply) {
    apply();
    QPointer<QObject> alive(widget);
    const int token = L10n::shared().observe([alive, apply = std::move(apply)](const std::string&) {
        if (alive)
            apply();
    });
    // Drops the observer, which would otherwise stay registered after the widget is gone.
    QObject::connect(widget, &QObject::destroyed, [token] { L10n::shared().unobserve(token); });
}

} // namespace vantrel
