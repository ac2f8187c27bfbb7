/*
 * Builds a column of clickable language rows and paints each by hand: mark, flag, then name. The
 * marked row is settled when the panel is built and a row has no way to change it, so a new choice
 * shows once the panel is built again. A click goes straight from the row to the caller's
 * callback, and the panel itself keeps nothing of it.
 */
#include "Panels/LangPanel.h"

#include "Kit/Kel.h"
#include "Kit/KitFont.h"
#include "Root/Flag.h"
#include "Text/L10n.h"

#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace vantrel {

LangRow::LangRow(std::optional<std::string> code, const QString& name, bool on, QWidget* parent)
    : QAbstractButton(parent), code_(std::move(code)), on_(on) {
    setText(name);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(name);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QFont LangRow::nameFont() const {
    // Each name in the faces of its own language, so every script has its glyphs.
    QFont font = KitFont::font(14, on_ ? QFont::DemiBold : QFont::Normal);
    // The current language's families follow as a fallback; the automatic row has no code and
    // keeps the default ones.
    if (code_)
        font.setFamilies(KitFont::families(*code_) + KitFont::families(L10n::shared().code()));
    return font;
}

QSize LangRow::sizeHint() const {
    const QFontMetricsF metrics(nameFont());
    // A row is never lower than the 14-high flag, plus 10 above and below: a 19-high font gives
    // 39.
    const int h = std::max(14, static_cast<int>(std::ceil(metrics.height())));
    return {10 + 22 + 10 + static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 10, h + 20};
}

void LangRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (on_) {
        p.setPen(Qt::NoPen);
        p.setBrush(Kel::colorFromHex(markColor));
        p.drawRoundedRect(QRectF(rect()), 9, 9);
    }
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const double flagX = rtl ? width() - 10 - 22 : 10;
    if (code_)
        paintFlag(p, QRectF(flagX, (height() - 14) / 2.0, 22, 14), *code_);
    // The 52 is both margins, the flag and its gap. In a 198-wide row the name spans 42 to 188, or
    // 10 to 156 right to left, with the flag then at 166.
    const QRectF name(rtl ? 10 : 10 + 22 + 10, 0, width() - 52, height());
    p.setFont(nameFont());
    p.setPen(Kel::ink());
    const int side = rtl ? Qt::AlignRight : Qt::AlignLeft;
    p.drawText(name, static_cast<int>(Qt::AlignVCenter) | side | static_cast<int>(Qt::TextSingleLine),
               text());
}

LangPanel::LangPanel(const std::string& current, bool automatic,
                     std::function<void(const std::string&)> onPick, QWidget* parent)
    : PanelShell(panelWidth, panelMaxHeight, nullptr, nullptr, parent) {
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto add = [&](const std::optional<std::string>& code, const std::string& name, bool on) {
        auto* row = new LangRow(code, QString::fromStdString(name), on, list);
        const std::string picked = code.value_or("");
        QObject::connect(row, &QAbstractButton::clicked, row, [onPick, picked] {
            if (onPick)
                onPick(picked);
        });
        column->addWidget(row);
    };
    add(std::nullopt, L10n::t("settings.lang.auto"), automatic);
    // If `automatic` is false and `current` matches no code, no row is marked.
    for (const auto& language : L10n::languages)
        add(std::string(language.code), std::string(language.nativeName),
            !automatic && language.code == current);
    setContent(list);
}

} // namespace vantrel
