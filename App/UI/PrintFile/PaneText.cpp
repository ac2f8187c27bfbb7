/*
 * Creates labels in the kit's fonts and prepares the texts shown in them, converting from
 * std::string on the way.
 */
#include "PrintFile/PaneText.h"

#include "Kit/Kel.h"
#include "Kit/KitFont.h"
#include "Text/L10n.h"

#include <QLocale>

namespace vantrel::PaneText {

QLabel* label(QWidget* parent, double size, QFont::Weight weight, const QColor& color, bool wrap) {
    auto* out = new QLabel(parent);
    // QLabel's default guesses the format, so a file name holding tags would be rendered as
    // markup.
    out->setTextFormat(Qt::PlainText);
    out->setFont(KitFont::font(size, weight));
    out->setWordWrap(wrap);
    Kel::setTextColor(out, color);
    return out;
}

void setText(QLabel* label, const std::string& text) {
    const QString next = q(text);
    if (label->text() != next)
        label->setText(next);
}

QString upper(const std::string& text) {
    return QLocale(q(L10n::locale())).toUpper(q(text));
}

} // namespace vantrel::PaneText
