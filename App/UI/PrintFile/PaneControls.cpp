/*
 * Paints and wires the small controls of a settings pane by hand. A control keeps the values it
 * was last given, asks Qt for a repaint when it gets new ones, and draws from them in its
 * paintEvent. A click runs the callback passed at construction; by itself it changes the look only
 * of Switch, so for the other buttons the owner has to hand the new state back. Rows place their
 * parts for left-to-right and flip the boxes through mirrored, and CheckRow measures and paints
 * with one shared text box so the two agree.
 */
#include "PrintFile/PaneControls.h"

#include "Kit/Icons.h"
#include "Kit/Kel.h"
#include "Kit/KitFont.h"
#include "PrintFile/PaneText.h"
#include "PrintFile/Ticks.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyle>

namespace vantrel {

namespace PaneControls {

// Only the horizontal place changes, the size stays. In a right-to-left widget 300 wide, a box at
// x 10 and 32 wide lands at 300 - 10 - 32 = 258; left-to-right returns it as given.
QRect mirrored(const QWidget* widget, const QRect& box) {
    return QStyle::visualRect(widget->layoutDirection(), widget->rect(), box);
}

void PaintedButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint_(p, *this);
}

// The square minus and plus keys of the copies.
PaintedButton* stepKey(const QString& sign, std::function<void()> action, QWidget* parent) {
    auto* key = new PaintedButton(
        [sign](QPainter& p, const PaintedButton& b) {
            const bool on = b.isEnabled();
            QPainterPath shape;
            shape.addRoundedRect(QRectF(b.rect()).adjusted(0.6, 0.6, -0.6, -0.6), 9, 9);
            p.fillPath(shape, on ? Kel::wash() : Kel::colorFromHex(0xFFF2F2F2));
            p.setPen(QPen(on ? Kel::purple() : Kel::colorFromHex(0xFFCCCCCC), 1.2));
            p.drawPath(shape);
            p.setFont(KitFont::font(20, QFont::DemiBold));
            p.setPen(on ? Kel::deep() : Kel::colorFromHex(0xFFAAAAAA));
            p.drawText(b.rect(), Qt::AlignCenter, sign);
        },
        {40, 40}, std::move(action), parent);
    key->setFixedSize(40, 40);
    return key;
}

// A link-styled button.
PaintedButton* link(std::function<void()> action, QWidget* parent) {
    return new PaintedButton(
        [](QPainter& p, const PaintedButton& b) {
            p.setFont(KitFont::font(12.5, QFont::DemiBold));
            p.setPen(b.isEnabled() ? Kel::purple() : Kel::colorFromHex(0xFFB0B0B0));
            p.drawText(b.rect(), Qt::AlignVCenter | Qt::AlignLeading, b.text());
        },
        {80, 24}, std::move(action), parent);
}

// Measures with the same font size and weight that link paints with; if one changes, the other has
// to follow or the text no longer fits. A text 70 pixels wide gives a hint of 72 by 24.
void sizeLink(PaintedButton* button, const std::string& text) {
    button->setText(q(text));
    button->setHint({QFontMetrics(KitFont::font(12.5, QFont::DemiBold)).horizontalAdvance(q(text)) + 2, 24});
}

void RoundBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6), 12, 12);
    p.fillPath(shape, Qt::white);
    p.setPen(QPen(Kel::cardLine(), 1.2));
    p.drawPath(shape);
}

// Call it after the area's setWidget, which switches the inner widget's background fill on again;
// with no widget set yet, only the frame and the viewport are cleared.
void clear(QScrollArea* area) {
    area->setFrameShape(QFrame::NoFrame);
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    if (area->widget())
        area->widget()->setAutoFillBackground(false);
}

BoxField::BoxField(double size, QFont::Weight weight, QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setFont(KitFont::font(size, weight));
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setTextMargins(10, 5, 10, 5);
    QPalette palette = this->palette();
    // The field's own base must be see-through, or QLineEdit would paint over the rounded box that
    // paintEvent draws first.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Kel::ink());
    palette.setColor(QPalette::PlaceholderText, Kel::colorFromHex(0xFF9A9A9A));
    setPalette(palette);
}

// The box lies under the text, so it is drawn before the base class paints. The inner scope ends
// this painter first, because QLineEdit opens its own and a widget takes one active painter at a
// time.
void BoxField::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6), 9, 9);
        p.fillPath(shape, Qt::white);
        p.setPen(QPen(outline_, 1.2));
        p.drawPath(shape);
    }
    QLineEdit::paintEvent(event);
}

PrinterRowButton::PrinterRowButton(std::function<void()> action, QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setMinimumHeight(50);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void PrinterRowButton::set(const PrintFileTexts::PrinterRow& row, bool chosen) {
    row_ = row;
    chosen_ = chosen;
    setToolTip(q(row.name).toHtmlEscaped());
    update();
}

// Lays the row out from both ends and gives the rest to the texts. At width 300 with a badge 60
// wide, the tile covers 10 to 42, the tick starts at 266, the badge spans 194 to 254, and the name
// runs from 53 to 184, which is 131 wide.
void PrinterRowButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (chosen_) {
        QPainterPath back;
        back.addRoundedRect(QRectF(rect()), 9, 9);
        p.fillPath(back, Kel::colorFromHex(0xFFF6ECF6));
    }
    const int h = height();
    // The icon tile with a printer glyph.
    const QRect tile = mirrored(this, QRect(10, (h - 32) / 2, 32, 32));
    QPainterPath tileShape;
    tileShape.addRoundedRect(QRectF(tile), 9, 9);
    p.fillPath(tileShape, chosen_ ? Kel::purple() : Kel::colorFromHex(0xFFEFE6F0));
    const QColor glyph = chosen_ ? QColor(Qt::white) : Kel::deep();
    const QPointF c = QRectF(tile).center();
    p.setPen(Qt::NoPen);
    p.setBrush(glyph);
    p.drawRoundedRect(QRectF(c.x() - 8, c.y() - 3, 16, 8), 2, 2); // body
    p.drawRect(QRectF(c.x() - 5, c.y() - 8, 10, 4));              // paper in
    p.setBrush(chosen_ ? Kel::purple() : Kel::colorFromHex(0xFFEFE6F0));
    p.drawRect(QRectF(c.x() - 4.5, c.y() + 2, 9, 2)); // slot
    p.setBrush(glyph);
    p.drawRect(QRectF(c.x() - 4, c.y() + 5, 8, 4)); // paper out

    // The tick and the route badge on the trailing side.
    const QRect tickBox = mirrored(this, QRect(width() - 10 - 2 - 22, (h - 22) / 2, 22, 22));
    Ticks::drawTick(p, QRectF(tickBox), chosen_);
    const QFont badgeFont = KitFont::font(11, QFont::DemiBold);
    const QFontMetrics badgeMetrics(badgeFont);
    // 8 of padding on each side, plus 16 for a cloud route: a glyph 12 wide and a gap of 4. The
    // text's box below gives up the same 16.
    const int badgeWidth = badgeMetrics.horizontalAdvance(q(row_.route)) + 16 + (row_.cloud ? 16 : 0);
    const QRect badge =
        mirrored(this, QRect(width() - 10 - 2 - 22 - 12 - badgeWidth, (h - 18) / 2, badgeWidth, 18));
    QColor fill = Kel::colorFromHex(row_.routeColor);
    fill.setAlpha(30);
    QPainterPath badgeShape;
    badgeShape.addRoundedRect(QRectF(badge), 8, 8);
    p.fillPath(badgeShape, fill);
    p.setFont(badgeFont);
    p.setPen(Kel::colorFromHex(row_.routeColor));
    QRect badgeText = badge.adjusted(8, 0, -8, 0);
    if (row_.cloud) {
        // The glyph leads the text, so right-to-left puts it at the badge's right end and takes
        // the 16 from that side. The badge is already mirrored, hence the direction is handled by
        // hand.
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QPointF origin(rtl ? badge.right() - 8 - 12 : badge.left() + 8, badge.center().y() - 6);
        paintCloudGlyph(p, origin, 12, Kel::colorFromHex(row_.routeColor), false);
        p.setPen(Kel::colorFromHex(row_.routeColor));
        badgeText = rtl ? badgeText.adjusted(0, 0, -16, 0) : badgeText.adjusted(16, 0, 0, 0);
    }
    p.drawText(badgeText, Qt::AlignCenter, q(row_.route));

    // Name and state between them.
    const int textLeft = 10 + 32 + 11;
    const int textRight = width() - (10 + 2 + 22 + 12 + badgeWidth + 10);
    // A long route in a narrow row can push textRight left of textLeft; the floor of 10 keeps the
    // width positive and the name is elided into it.
    const QRect nameBox = mirrored(this, QRect(textLeft, h / 2 - 18, std::max(10, textRight - textLeft), 18));
    p.setFont(KitFont::font(13.5, QFont::DemiBold));
    p.setPen(Kel::colorFromHex(0xFF2A2A2A));
    const Qt::Alignment lead = Qt::AlignVCenter | Qt::AlignLeading;
    p.drawText(nameBox, lead, p.fontMetrics().elidedText(q(row_.name), Qt::ElideRight, nameBox.width()));
    // A dot moves the state text on by 14, its width of 8 and a gap of 6. In a row 50 high the dot
    // spans 31 to 39 and the state box 26 to 44, so both centre on 35.
    int stateLeft = textLeft;
    if (row_.dot) {
        const QRect dot = mirrored(this, QRect(textLeft, h / 2 + 6, 8, 8));
        p.setPen(Qt::NoPen);
        p.setBrush(Kel::colorFromHex(*row_.dot));
        p.drawEllipse(dot);
        stateLeft += 14;
    }
    const QRect stateBox =
        mirrored(this, QRect(stateLeft, h / 2 + 1, std::max(10, textRight - stateLeft), 18));
    p.setFont(KitFont::font(11.5));
    p.setPen(Kel::muted());
    p.drawText(stateBox, lead, p.fontMetrics().elidedText(q(row_.state), Qt::ElideRight, stateBox.width()));
}

} // namespace PaneControls

using PaneControls::mirrored;

// --- check row and switch ---

CheckRow::CheckRow(std::function<void()> tap, QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Not Fixed: a fixed policy caps the height at the size hint's, and wrapped lines would be lost.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    QObject::connect(this, &QAbstractButton::clicked, this, [tap = std::move(tap)] { tap(); });
}

// Equal values change nothing and return early. Only a new text or end text can alter the
// wrapping, so only those ask the layout for a new height; a changed tick just repaints.
void CheckRow::set(const QString& text, const QString& right, bool on) {
    if (text == this->text() && right == right_ && on == on_)
        return;
    const bool resized = text != this->text() || right != right_;
    setText(text);
    right_ = right;
    on_ = on;
    if (resized)
        updateGeometry();
    update();
}

QRect CheckRow::textBox(int width) const {
    const int rightWidth = right_.isEmpty() ? 0 : QFontMetrics(KitFont::font(12)).horizontalAdvance(right_);
    // The check box takes 17, the gap 9, and 8 stays free before the end text. A width of 240
    // leaves 206, or 166 with an end text 40 wide; the floor of 10 keeps the wrap width positive.
    const int w = std::max(10, width - 17 - 9 - 8 - rightWidth);
    const QRect lines =
        QFontMetrics(KitFont::font(13))
            .boundingRect(QRect(0, 0, w, 100000), Qt::TextWordWrap | Qt::AlignLeading, text());
    return {17 + 9, 0, w, std::max(lines.height(), QFontMetrics(KitFont::font(13)).height())};
}

int CheckRow::heightForWidth(int width) const {
    return std::max(17, textBox(width).height()) + 8;
}

QSize CheckRow::sizeHint() const {
    return {240, heightForWidth(240)};
}

void CheckRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int h = height();
    const QRect box = mirrored(this, QRect(0, (h - 17) / 2, 17, 17));
    QPainterPath shape;
    shape.addRoundedRect(QRectF(box).adjusted(0.7, 0.7, -0.7, -0.7), 4, 4);
    p.fillPath(shape, on_ ? Kel::purple() : QColor(Qt::white));
    p.setPen(QPen(on_ ? Kel::purple() : Kel::colorFromHex(0xFF9A9A9A), 1.4));
    p.drawPath(shape);
    if (on_)
        Ticks::drawCheck(p, QRectF(box).adjusted(-1, -1, 1, 1));
    int rightWidth = 0;
    if (!right_.isEmpty()) {
        p.setFont(KitFont::font(12));
        rightWidth = p.fontMetrics().horizontalAdvance(right_);
        p.setPen(Kel::muted());
        p.drawText(mirrored(this, QRect(width() - rightWidth, 0, rightWidth, h)),
                   Qt::AlignVCenter | Qt::AlignLeading, right_);
    }
    p.setFont(KitFont::font(13));
    p.setPen(Kel::ink());
    const QRect lines = textBox(width());
    p.drawText(mirrored(this, QRect(lines.left(), 0, lines.width(), h)),
               Qt::AlignVCenter | Qt::AlignLeading | Qt::TextWordWrap, text());
}

// Being checkable, the button has already flipped when clicked arrives, so turned gets the new
// state. Calling setChecked from code emits no clicked and therefore doesn't run turned.
Switch::Switch(std::function<void(bool)> turned, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(40, 24);
    QObject::connect(this, &QAbstractButton::clicked, this,
                     [this, turned = std::move(turned)] { turned(isChecked()); });
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 11, 11);
    p.fillPath(track, on ? Kel::purple() : Kel::colorFromHex(0xFFD6D6D6));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The knob sits right when on in left-to-right and when off in right-to-left: x is 40 - 22 =
    // 18 there, otherwise 2.
    const bool right = on != rtl;
    p.setPen(QPen(Kel::colorFromHex(0x33000000), 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(right ? width() - 22 : 2, 2, 20, 20));
}

} // namespace vantrel
