/*
 * Draws the row of tabs by hand, with the title, icon and dot of each placed by its own
 * arithmetic. TabStrip::set() matches the number of buttons to the titles and hands each its
 * state. A click only calls the select callback; the highlight moves when the owner calls set()
 * again with the new index.
 */
#include "Root/TabStrip.h"

#include "Kit/Icons.h"
#include "Kit/Kel.h"
#include "Kit/KitFont.h"

#include <QHBoxLayout>
#include <QPainter>
#include <cmath>

namespace vantrel {

namespace {
constexpr int padX = 10;
constexpr int padY = 9;
constexpr int kIcon = 15;
constexpr int gap = 8;
} // namespace

TabButton::TabButton(int index, QWidget* parent) : QAbstractButton(parent), index_(index) {
    setCursor(Qt::PointingHandCursor);
    // The Tab key reaches the button, but a click does not take the focus from where it was.
    setFocusPolicy(Qt::TabFocus);
    // The tabs share the row equally, whatever their titles.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void TabButton::set(const QString& title, const std::string* icon, bool selected, bool dot) {
    title_ = title;
    hasIcon_ = icon != nullptr;
    // Copied, so the caller's string only has to live during the call.
    icon_ = icon ? *icon : std::string();
    selected_ = selected;
    dot_ = dot;
    // The title is painted and never set as the button's text, so screen readers need it given
    // here.
    setAccessibleName(title);
    updateGeometry();
    update();
}

QFont TabButton::titleFont() const {
    return KitFont::font(13, selected_ ? QFont::DemiBold : QFont::Normal);
}

QSize TabButton::sizeHint() const {
    // Measured in the heavier font even when not selected, so that selecting a tab does not change
    // its hint.
    const QFontMetricsF metrics(KitFont::font(13, QFont::DemiBold));
    const double text = std::ceil(metrics.horizontalAdvance(title_));
    const double w = 2 * padX + text + (hasIcon_ ? kIcon + gap : 0);
    // The taller of icon and text decides: text 12 high gives 18 + 15 = 33, text 16 high gives 34.
    const double h = 2 * padY + std::max<double>(kIcon, std::ceil(metrics.height()));
    return {static_cast<int>(w), static_cast<int>(h)};
}

// Centres icon and title as one row. In a tab 200 wide, a 60 wide title with an icon makes a row
// of 83 from 58.5, so the title starts at 81.5; right to left it is mirrored to 58.5.
QRectF TabButton::titleRect() const {
    const QFontMetricsF metrics(titleFont());
    const double textW = std::ceil(metrics.horizontalAdvance(title_));
    const double rowW = textW + (hasIcon_ ? kIcon + gap : 0);
    const double x0 = (width() - rowW) / 2;
    const double th = std::ceil(metrics.height());
    QRectF r(x0 + (hasIcon_ ? kIcon + gap : 0), (height() - 1 - th) / 2, textW, th);
    if (layoutDirection() == Qt::RightToLeft)
        r.moveLeft(width() - r.right());
    return r;
}

QRectF TabButton::iconRect() const {
    if (!hasIcon_)
        return {};
    const QFontMetricsF metrics(titleFont());
    // Has to be the same row width as in titleRect(), or icon and title drift apart.
    const double rowW = std::ceil(metrics.horizontalAdvance(title_)) + kIcon + gap;
    QRectF r((width() - rowW) / 2, (height() - 1 - kIcon) / 2.0, kIcon, kIcon);
    if (layoutDirection() == Qt::RightToLeft)
        r.moveLeft(width() - r.right());
    return r;
}

void TabButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The last pixel row is left unfilled, so the strip's bottom line stays visible under the
    // selected tab.
    if (selected_)
        p.fillRect(QRectF(0, 0, width(), height() - 1), Qt::white);
    const QColor ink = selected_ ? Kel::deep() : Kel::tabText();
    if (hasIcon_)
        paintStrokedIcon(p, iconRect(), icon_, selected_ ? Kel::purple() : Kel::tabText(), 1.8, true);
    p.setFont(titleFont());
    p.setPen(ink);
    const QRectF title = titleRect();
    // The title is cut to the tab's width less the padding, since the equal shares ignore how long
    // it is.
    const QString shown = QFontMetricsF(titleFont()).elidedText(title_, Qt::ElideRight, width() - 2 * padX);
    p.drawText(title.adjusted(-1, 0, 1, 0), Qt::AlignCenter | Qt::TextSingleLine, shown);
    if (dot_) {
        p.setPen(Qt::NoPen);
        p.setBrush(Kel::purple());
        // The dot is 7 wide and 8 from the trailing edge: from 185 to 192 in a tab 200 wide.
        const double x = rtl ? 8 : width() - 8 - 7;
        p.drawEllipse(QRectF(x, 5, 7, 7));
    }
    // The divider along the trailing edge.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Kel::colorFromHex(0xFFDDDDDD));
    const int x = rtl ? 0 : width() - 1;
    p.drawLine(x, 0, x, height() - 1);
}

TabStrip::TabStrip(std::function<void(int)> select, QWidget* parent)
    : QWidget(parent), select_(std::move(select)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TabStrip::set(const std::vector<std::string>& titles, int selected,
                   const std::vector<std::string>& icons, const std::set<int>& dots) {
    auto* row = static_cast<QHBoxLayout*>(layout());
    // Removed from the end, so the index each remaining button captured is still its position.
    while (tabs_.size() > titles.size()) {
        delete tabs_.back();
        tabs_.pop_back();
    }
    while (tabs_.size() < titles.size()) {
        const int index = static_cast<int>(tabs_.size());
        auto* tab = new TabButton(index, this);
        QObject::connect(tab, &QAbstractButton::clicked, this, [this, index] {
            if (select_)
                select_(index);
        });
        row->addWidget(tab, 1);
        tabs_.push_back(tab);
    }
    selected_ = selected;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const int index = static_cast<int>(i);
        // A tab beyond the end of the icon list gets none, and a selected index outside the row
        // highlights no tab.
        tabs_[i]->set(QString::fromStdString(titles[i]), i < icons.size() ? &icons[i] : nullptr,
                      index == selected, dots.contains(index));
    }
    update();
}

// Painted before the buttons, which are children and draw over it.
void TabStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Kel::tab());
    p.setPen(Kel::colorFromHex(0xFFDADADA));
    p.drawLine(0, height() - 1, width(), height() - 1);
}

} // namespace vantrel
