/*
 * Draws the tab's symbols and cards and builds its small text widgets. `paintSymbol` does the icon
 * work for `SymbolView` and for views that paint themselves, while `ElidedLabel` measures, cuts
 * and paints its own line. The label and divider makers return widgets owned by the parent they
 * are given. Cleaning a text is left to `isolated`: the labels show what they get, so a name from
 * outside has to pass through it first.
 */
#include "Printer/PrinterKit.h"

#include "Kit/Icons.h"
#include "Kit/Kel.h"
#include "Kit/KitFont.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <cmath>

namespace vantrel {

void paintSymbol(QPainter& painter, const QRectF& frame, PrinterSymbol symbol, const QColor& color,
                 double weight) {
    const double side = std::min(frame.width(), frame.height());
    const QRectF square(frame.center().x() - side / 2, frame.center().y() - side / 2, side, side);
    // A twelfth of the side times the weight, but at least 1: at weight 1.2 a side of 60 gives 6,
    // while a side of 8 gives 0.8 and is raised to 1. The filled symbols and the cloud do not use
    // it.
    const double line = std::max(1.0, side / 12 * weight);
    // There is no default case, so a new symbol without its own case here would paint nothing.
    switch (symbol) {
    case PrinterSymbol::printer:
        paintFilledIcon(painter, square, kPrinterFillPath, color);
        return;
    case PrinterSymbol::triangleUp:
        paintFilledIcon(painter, square, kTriangleUpPath, color);
        return;
    case PrinterSymbol::triangleDown:
        paintFilledIcon(painter, square, kTriangleDownPath, color);
        return;
    case PrinterSymbol::cloud:
        paintCloudGlyph(painter, square.topLeft(), side, color, false);
        return;
    case PrinterSymbol::wifi:
        paintStrokedIcon(painter, square, kWifiPath, color, line, false);
        return;
    case PrinterSymbol::cable:
        paintStrokedIcon(painter, square, kCablePath, color, line, false);
        return;
    case PrinterSymbol::pencil:
        paintStrokedIcon(painter, square, kPencilPath, color, line, false);
        return;
    case PrinterSymbol::xmark:
        paintStrokedIcon(painter, square, kXmarkPath, color, line, false);
        return;
    case PrinterSymbol::reload:
        paintStrokedIcon(painter, square, kArrowClockwisePath, color, line, false);
        return;
    }
}

SymbolView::SymbolView(PrinterSymbol symbol, int size, const QColor& color, QWidget* parent)
    : QWidget(parent), symbol_(symbol), color_(color) {
    setFixedSize(size, size);
}

void SymbolView::setColor(const QColor& color) {
    if (color_ == color)
        return;
    color_ = color;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintSymbol(p, QRectF(rect()), symbol_, color_);
}

QString isolated(const std::string& text) {
    constexpr qsizetype maxChars = 400;
    // The byte cut spares decoding a huge input and cannot shorten the result: a UTF-16 unit takes
    // at most 3 bytes of UTF-8, so 1600 bytes hold at least 533 units, more than the 400 kept.
    QString s = QString::fromUtf8(text.data(),
                                  static_cast<qsizetype>(std::min<std::size_t>(text.size(), 4 * maxChars)));
    if (s.size() > maxChars)
        s.truncate(maxChars);
    QString out;
    out.reserve(s.size() + 2);
    out.append(QChar(0x2068));
    for (QChar c : s) {
        // Testing single units is enough, because each character looked for fits in one UTF-16
        // unit; surrogates match none of the tests and are copied in order.
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u < 0xA0) || u == 0x2028 || u == 0x2029)
            out.append(QLatin1Char(' '));
        else if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F ||
                 u == 0x061C)
            continue;
        else
            out.append(c);
    }
    out.append(QChar(0x2069));
    return out;
}

ElidedLabel::ElidedLabel(double size, QFont::Weight weight, const QColor& color, QWidget* parent)
    : QWidget(parent), color_(color) {
    setFont(KitFont::font(size, weight));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    // Screen readers get the whole text even when the painted line is cut.
    setAccessibleName(text);
    updateGeometry();
    update();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetricsF m(font());
    // Rounded up with one pixel to spare, so that a label given its hint is not cut by a fraction:
    // an advance of 80.3 asks for 82.
    return {static_cast<int>(std::ceil(m.horizontalAdvance(text_))) + 1,
            static_cast<int>(std::ceil(m.height()))};
}

QSize ElidedLabel::minimumSizeHint() const {
    // A small minimum lets a layout squeeze the label far below its text, which `paintEvent` then
    // elides.
    return {20, sizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(color_);
    const QString shown = QFontMetricsF(font()).elidedText(text_, Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, shown);
}

QColor argb(Palette::Argb value) {
    return Kel::colorFromHex(value);
}

QLabel* plainLabel(const QString& text, double size, QFont::Weight weight, const QColor& color,
                   QWidget* parent) {
    auto* label = new QLabel(parent);
    // Set ahead of the text so that markup in a name is shown literally and never detected as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(KitFont::font(size, weight));
    Kel::setTextColor(label, color);
    return label;
}

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // A bare widget paints nothing by itself; with this flag Qt fills it from the palette's Window
    // colour, set below.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Kel::line());
    line->setPalette(palette);
    return line;
}

void paintWhiteCard(QPainter& painter, const QRect& rect) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The inset is half the 1.2 pen, which keeps the outline inside `rect`: at a width of 100 the
    // path runs from 0.6 to 99.4 and the stroke from 0 to 100.
    card.addRoundedRect(QRectF(rect).adjusted(0.6, 0.6, -0.6, -0.6), 12, 12);
    painter.fillPath(card, Qt::white);
    painter.setPen(QPen(Kel::cardLine(), 1.2));
    painter.drawPath(card);
}

} // namespace vantrel
