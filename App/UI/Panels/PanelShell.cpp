/*
 * Lays out and paints the card of a header panel and the small text widgets placed in it. The card
 * is a fixed-size column of an optional heading and a scroll area, and its size is worked out
 * again whenever content is set. The text widgets measure themselves with the same font they paint
 * with, so a change to one side must be made to the other. Outside text is cleaned once, when a
 * widget is constructed, and painting uses the stored result.
 */
#include "Panels/PanelShell.h"

#include "Kit/Kel.h"
#include "Kit/KitFont.h"
#include "Text/L10n.h"

#include <QGraphicsDropShadowEffect>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace vantrel {

namespace {

QString plain(const std::string& text) {
    // Outside text (document, printer and device names) is shown as it is, never as markup; line
    // breaks and other controls would break a one-line row, so they become spaces.
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (auto& c : s) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return s;
}

} // namespace

// --- LineText ---

LineText::LineText(const std::string& text, const QFont& font, const QColor& color, QWidget* parent)
    : QWidget(parent), text_(plain(text)), font_(font), color_(color) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Screen readers get the full text even while the painted line is elided.
    setAccessibleName(text_);
}

QSize LineText::sizeHint() const {
    const QFontMetricsF metrics(font_);
    // Rounding up and adding 1 keeps text at its natural width from being elided over a fraction
    // of a pixel: 50.2 becomes 52.
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))) + 1,
            static_cast<int>(std::ceil(metrics.height()))};
}

QSize LineText::minimumSizeHint() const {
    // A minimum width of 0 lets a layout squeeze the line, and painting then elides it; the height
    // is not given up.
    return {0, sizeHint().height()};
}

void LineText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font_);
    p.setPen(color_);
    const QString shown = QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, width());
    // Leading in the layout's direction, whatever the direction of the text itself.
    const int side = layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    p.drawText(rect(), static_cast<int>(Qt::AlignVCenter) | side | static_cast<int>(Qt::TextSingleLine),
               shown);
}

QLabel* wrappedText(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    // By default `QLabel` guesses whether its text is markup, so a name containing tags would be
    // rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    Kel::setTextColor(label, color);
    label->setText(text);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

// --- PanelShell ---

PanelShell::PanelShell(int width, int maxHeight, QWidget* head, QWidget* content, QWidget* parent)
    : QWidget(parent), width_(width), maxHeight_(maxHeight) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(0);
    if (head) {
        head->setParent(this);
        column->addWidget(head);
        // The heading's height is read once, here. A heading that grows later doesn't enlarge the
        // card, and the body would lose the room.
        headHeight_ = head->sizeHint().height();
    }
    body_ = new QScrollArea(this);
    body_->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so wrapped text reflows instead of running off the
    // side, where no scroll bar would appear.
    body_->setWidgetResizable(true);
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    body_->viewport()->setAutoFillBackground(false);
    body_->setAutoFillBackground(false);
    column->addWidget(body_);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    QColor deep = Kel::deep();
    deep.setAlphaF(0.35f);
    shadow->setColor(deep);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);
    // Without content the card is just its heading and the 6 of inset above and below;
    // `setContent` replaces this size.
    setFixedSize(width_, 12 + headHeight_);
    if (content)
        setContent(content);
}

void PanelShell::setContent(QWidget* content) {
    // The scroll area takes ownership and deletes any content it held before. `content` must not
    // be null, as it is used right after.
    body_->setWidget(content);
    content->setAutoFillBackground(false); // the card's white shows through (setWidget turned it on)
    const int inner = width_ - 12;
    // Wrapped text has a height that depends on its width, so it is asked at the width left inside
    // the insets: 198 for a 210-wide card.
    const int natural =
        content->hasHeightForWidth() ? content->heightForWidth(inner) : content->sizeHint().height();
    // The limit applies to the body, not the card: with a limit of 400 and no heading, content 520
    // high gives a 412-high card, and content 150 high gives 162.
    const int bodyHeight = std::min(maxHeight_, natural);
    body_->setFixedHeight(bodyHeight);
    setFixedSize(width_, 6 + headHeight_ + bodyHeight + 6);
}

void PanelShell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Kel::cardLine(), 1.2));
    p.setBrush(Qt::white);
    // Moving in by half the 1.2 pen width keeps the whole outline inside the widget, where it
    // isn't clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6), 12, 12);
}

void PanelShell::mousePressEvent(QMouseEvent* event) {
    // An ignored mouse event would be passed on to the parent widget; accepting it ends it at the
    // card.
    event->accept();
}

void PanelShell::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void PanelShell::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

// --- PanelTitle ---

PanelTitle::PanelTitle(const std::string& text, QWidget* parent)
    : LineText(QLocale(QString::fromStdString(L10n::locale()))
                   .toUpper(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())))
                   .toStdString(),
               KitFont::font(11, QFont::DemiBold), Kel::factLabel(), parent) {}

// --- PanelChip ---

PanelChip::PanelChip(const std::string& text, const QColor& color, QWidget* parent)
    : QWidget(parent), text_(plain(text)), color_(color) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PanelChip::sizeHint() const {
    const QFontMetricsF metrics(KitFont::font(10.5, QFont::DemiBold));
    // 8 of leading space outside the pill, then the text with 7 of padding on either side, and 1
    // spare for rounding.
    return {8 + static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))) + 14 + 1,
            static_cast<int>(std::ceil(metrics.height())) + 2 + 1};
}

QRectF PanelChip::pillRect() const {
    const double w = width() - 8;
    // The leading space is on the left, or on the right in a right-to-left layout, where the pill
    // starts at 0.
    return layoutDirection() == Qt::RightToLeft ? QRectF(0, 0, w, height()) : QRectF(8, 0, w, height());
}

void PanelChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF pill = pillRect().adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = color_;
    // 31 of 255 is about 12 % opacity, so the text in the same colour stays readable on it.
    fill.setAlpha(31);
    QColor edge = color_;
    edge.setAlphaF(0.4f);
    // Capped at half the height, so a low pill gets round ends: 17 high gives a radius of 8.5.
    const double radius = std::min(12.0, pill.height() / 2);
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    p.drawRoundedRect(pill, radius, radius);
    p.setFont(KitFont::font(10.5, QFont::DemiBold));
    p.setPen(color_);
    p.drawText(pill, Qt::AlignCenter | Qt::TextSingleLine, text_);
}

// --- LinkButton ---

LinkButton::LinkButton(const std::string& text, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent) {
    setText(plain(text));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The connection owns the action and drops it with the button; an empty action makes a click
    // do nothing.
    QObject::connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

QSize LinkButton::sizeHint() const {
    const QFontMetricsF metrics(KitFont::font(12, QFont::DemiBold));
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 8 + 1,
            static_cast<int>(std::ceil(metrics.height())) + 4};
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(KitFont::font(12, QFont::DemiBold));
    QColor color = Kel::purple();
    if (isDown())
        color = Kel::deep();
    p.setPen(color);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace vantrel
