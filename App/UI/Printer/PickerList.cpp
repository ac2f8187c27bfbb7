/*
 * Builds and paints the drop-down card of printers: a header with a reload button, the local rows,
 * the cloud rows and the add button. `PickerList::show` takes a whole view, compares it with the
 * last one and remakes only the group of rows that changed; clicks go out through `calls_`. A
 * `ChoiceRow` is painted by hand from the rectangles of its `layout`, which also serve its
 * geometry accessors. While a sweep runs and the list is visible, a timer writes `angle_`, which
 * the reload button reads through a pointer.
 */
#include "Printer/PickerList.h"

#include "Kit/Icons.h"
#include "Kit/Kel.h"
#include "Kit/KitFont.h"
#include "Kit/Pill.h"
#include "Kit/Relabel.h"
#include "Printer/PrinterColors.h"
#include "Text/L10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

namespace vantrel {

namespace {

// Milliseconds for one full turn of the reload arrow.
constexpr int turnMs = 900;
// Room around the card for its shadow (Kel.deep at 0.25, 3 down, soft).
constexpr int shadowRoom = 4;

void roundRect(QPainter& p, const QRectF& r, double radius, const QColor& fill) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, fill);
}

QColor alpha(QColor c, int a) {
    c.setAlpha(a);
    return c;
}

// The reload button: the clockwise arrow in a circle, turned by `angle` degrees.
class ReloadButton : public QAbstractButton {
public:
    // `angle` belongs to the list and is read at each paint, so it must stay valid while the
    // button can be painted, and whoever changes it must call `update()`.
    ReloadButton(const double* angle, QWidget* parent) : QAbstractButton(parent), angle_(angle) {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        relabel(this, [this] { setAccessibleName(q(L10n::t("printer.reload"))); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Kel::purple(), 1.4));
        p.setBrush(Qt::NoBrush);
        // Inset by 0.7, half the pen's 1.4, so the stroke isn't clipped at the widget's edge. The
        // circle is drawn before the painter turns; only the arrow rotates, about the centre that
        // the translation makes the origin.
        p.drawEllipse(QRectF(rect()).adjusted(0.7, 0.7, -0.7, -0.7));
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(*angle_);
        paintSymbol(p, QRectF(-6.5, -6.5, 13, 13), PrinterSymbol::reload, Kel::purple(), 1.6);
    }

private:
    const double* angle_;
};

// The add button: the cloud with a plus on its tile, then the text.
class AddButton : public QAbstractButton {
public:
    explicit AddButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The 34 tile with 10 above and 10 below, matching the offsets used in `paintEvent`.
        setFixedHeight(34 + 20);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const double w = width();
        // Positions are mirrored by hand for right-to-left. At a width of 300 the tile spans 10 to
        // 44 and the text 56 to 290; mirrored, the tile spans 256 to 290 and the text 10 to 244.
        const QRectF tile(rtl ? w - 10 - 34 : 10, 10, 34, 34);
        QPainterPath path;
        path.addRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        p.fillPath(path, Kel::wash());
        p.setPen(QPen(Kel::cardLine(), 1));
        p.drawPath(path);
        paintCloudGlyph(p, tile.center() - QPointF(11, 11), 22, Kel::purple(), true);
        // Looked up at each paint, so a repaint is enough to follow a change of language.
        const QString text = q(L10n::t("picker.add"));
        p.setFont(KitFont::font(13.5, QFont::DemiBold));
        p.setPen(Kel::purple());
        const double textW = std::max(0.0, w - 10 - 34 - 12 - 10);
        const QRectF box(rtl ? 10 : 10 + 34 + 12, 10, textW, 34);
        p.drawText(box, Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft),
                   QFontMetricsF(p.font()).elidedText(text, Qt::ElideRight, textW));
    }
};

class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Kel::line()); }
};

} // namespace

// --- ChoiceRow ---

ChoiceRow::ChoiceRow(const ChoiceRowView& view, std::function<void()> onClick, QWidget* parent)
    : QAbstractButton(parent), view_(view) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(this, &QAbstractButton::clicked, this, [onClick = std::move(onClick)] {
        if (onClick)
            onClick();
    });
    setAccessibleName(q(view_.title));
    // The pill is the row's only child widget, and the Qt layout exists just to place it;
    // everything else is painted. `view_` is set only here, so a changed row has to be a new
    // `ChoiceRow`.
    if (view_.current) {
        pill_ = new Pill(q(L10n::t("printer.inuse")), Kel::good(), this);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 9, 10, 9);
        row->addStretch(1);
        row->addWidget(pill_, 0, Qt::AlignVCenter);
    }
    // Fixed once, from font metrics; the width has no part in it.
    setFixedHeight(sizeHint().height());
}

// The content is the taller of the 34 tile and the two text lines with 4 between them. The 16 is
// the padding of 8 above and below, the 2 the one-pixel gap outside the background. A title of 17
// and a chip of 18 give 39, so the row is 57 high; `layout` takes the same amounts off again.
QSize ChoiceRow::sizeHint() const {
    const double title = QFontMetricsF(KitFont::font(13.5, QFont::DemiBold)).height();
    const double detail = QFontMetricsF(KitFont::font(11, QFont::DemiBold)).height() + 4;
    const double content = std::max(34.0, title + 4 + detail);
    return {360, static_cast<int>(std::ceil(content + 16 + 2))};
}

QSize ChoiceRow::minimumSizeHint() const {
    return {200, sizeHint().height()};
}

// The one place for the row's geometry, worked out left to right and mirrored at the end. Parts
// the view lacks keep a null rectangle, which is what the accessors then return.
ChoiceRow::Layout ChoiceRow::layout() const {
    Layout l;
    const double w = width();
    l.bg = QRectF(0, 1, w, height() - 2);
    const double innerTop = l.bg.top() + 8;
    const double innerH = l.bg.height() - 16;
    l.tile = QRectF(10, innerTop + (innerH - 34) / 2, 34, 34);
    const double textLeft = 10 + 34 + 12;
    // Room for the pill and a gap of 12 is taken from the text, so a long title is elided before
    // it reaches the pill.
    const double pillW = pill_ ? pill_->sizeHint().width() + 12 : 0;
    const double textW = std::max(0.0, w - textLeft - 10 - pillW);
    const QFontMetricsF tm(KitFont::font(13.5, QFont::DemiBold));
    const QFontMetricsF cm(KitFont::font(11, QFont::DemiBold));
    const double titleH = tm.height();
    const double chipH = cm.height() + 4;
    const double top = innerTop + (innerH - (titleH + 4 + chipH)) / 2;
    l.title = QRectF(textLeft, top, textW, titleH);
    double x = textLeft;
    const double chipTop = top + titleH + 4;
    if (view_.wifi) {
        // The measured string and font must be the ones `paintEvent` draws with. The width is 7 of
        // padding, a 10 icon, a gap of 5, the text and 8 at the end: a text of 60 makes a chip of
        // 90.
        const double chipText = cm.horizontalAdvance(QStringLiteral("Wi-Fi  ") + q(*view_.wifi));
        l.wifi = QRectF(x, chipTop, 7 + 10 + 5 + chipText + 8, chipH);
        x = l.wifi.right();
    }
    if (view_.usb) {
        // The gap of 6 belongs between two chips, so a lone USB chip starts flush with the title.
        if (view_.wifi)
            x += 6;
        const double chipText = cm.horizontalAdvance(QStringLiteral("USB"));
        l.usb = QRectF(x, chipTop, 7 + 10 + 5 + chipText + 8, chipH);
        x = l.usb.right();
    }
    if (view_.state) {
        x += 10;
        l.dot = QRectF(x, chipTop + (chipH - 8) / 2, 8, 8);
        x += 8 + 6;
        // The state gets what the chips leave of the text width, down to zero, and is elided when
        // painted.
        l.stateText = QRectF(x, chipTop, std::max(0.0, textLeft + textW - x), chipH);
    }
    // Each rectangle's distance from the right edge becomes its distance from the left: at a width
    // of 360 the tile at 10 to 44 moves to 316 to 350. The null test leaves absent parts
    // untouched. The background spans the full width and needs no mirroring, and the pill's Qt
    // layout mirrors itself.
    if (layoutDirection() == Qt::RightToLeft) {
        auto mirror = [w](QRectF& r) {
            if (!r.isNull())
                r.moveLeft(w - r.right());
        };
        for (QRectF* r : {&l.tile, &l.title, &l.wifi, &l.usb, &l.dot, &l.stateText})
            mirror(*r);
    }
    return l;
}

QRectF ChoiceRow::background() const {
    return layout().bg;
}
QRectF ChoiceRow::wifiChip() const {
    return layout().wifi;
}
QRectF ChoiceRow::usbChip() const {
    return layout().usb;
}
QRectF ChoiceRow::stateDot() const {
    return layout().dot;
}

void ChoiceRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Layout l = layout();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Boxes are mirrored here already: alignments are absolute.
    const auto align = Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft);
    if (view_.current)
        roundRect(p, l.bg, 9, argb(PrinterColor::chosenRow));
    roundRect(p, l.tile, 10, view_.current ? Kel::purple() : argb(PrinterColor::rowTile));
    paintSymbol(p, QRectF(l.tile.center() - QPointF(8, 8), QSizeF(16, 16)), PrinterSymbol::printer,
                view_.current ? QColor(Qt::white) : Kel::deep());

    // Title, three spaces, the serial.
    const QFont titleFont = KitFont::font(13.5, QFont::DemiBold);
    const QFont serialFont = KitFont::font(11.5, QFont::Normal);
    const QString title = q(view_.title);
    // The leading spaces are the gap between title and serial, and they count towards the serial's
    // room.
    const QString serial = QStringLiteral("   ") + q(Picker::outside(view_.choice.serial));
    const QFontMetricsF tm(titleFont);
    const QFontMetricsF sm(serialFont);
    // The title takes its natural width up to the whole line, and the serial gets the rest. On a
    // line of 200, a title of 120 leaves 80; one of 250 is elided to 200 and leaves none. With 8
    // or less left, the serial is not drawn.
    const double titleW = std::min(tm.horizontalAdvance(title), l.title.width());
    const QString shownTitle = tm.elidedText(title, Qt::ElideRight, l.title.width());
    p.setFont(titleFont);
    p.setPen(argb(PrinterColor::ink));
    const QRectF titleBox = rtl ? QRectF(l.title.right() - titleW, l.title.top(), titleW, l.title.height())
                                : QRectF(l.title.left(), l.title.top(), titleW, l.title.height());
    p.drawText(titleBox, align, shownTitle);
    const double serialRoom = std::max(0.0, l.title.width() - titleW);
    if (serialRoom > 8) {
        p.setFont(serialFont);
        p.setPen(Kel::muted());
        const QRectF serialBox = rtl ? QRectF(l.title.left(), l.title.top(), serialRoom, l.title.height())
                                     : QRectF(titleBox.right(), l.title.top(), serialRoom, l.title.height());
        p.drawText(serialBox, align, sm.elidedText(serial, Qt::ElideRight, serialRoom));
    }

    const QFont chipFont = KitFont::font(11, QFont::DemiBold);
    // The fill is the chip's own colour at an alpha of 30 out of 255. Icon and text swap sides for
    // right-to-left, and the text box is the chip's width less the 30 of padding, icon and gap
    // that `layout` added.
    auto chip = [&](const QRectF& r, PrinterSymbol symbol, const QString& text, const QColor& color) {
        roundRect(p, r, 8, alpha(color, 30));
        const QRectF icon(rtl ? r.right() - 7 - 10 : r.left() + 7, r.center().y() - 5, 10, 10);
        paintSymbol(p, icon, symbol, color, 1.5);
        p.setFont(chipFont);
        p.setPen(color);
        const QRectF textBox =
            rtl ? QRectF(r.left() + 8, r.top(), r.width() - 7 - 10 - 5 - 8, r.height())
                : QRectF(r.left() + 7 + 10 + 5, r.top(), r.width() - 7 - 10 - 5 - 8, r.height());
        p.drawText(textBox, Qt::AlignVCenter | Qt::AlignHCenter | Qt::TextSingleLine, text);
    };
    if (view_.wifi)
        chip(l.wifi, PrinterSymbol::wifi, QStringLiteral("Wi-Fi  ") + q(*view_.wifi),
             argb(PrinterColor::chipWifi));
    if (view_.usb)
        chip(l.usb, PrinterSymbol::cable, QStringLiteral("USB"), argb(PrinterColor::chipUsb));
    if (view_.state) {
        p.setPen(Qt::NoPen);
        p.setBrush(argb(Picker::severityColor(view_.state->severity)));
        p.drawEllipse(l.dot);
        p.setFont(KitFont::font(11.5, QFont::Normal));
        p.setPen(Kel::muted());
        p.drawText(
            l.stateText, align,
            QFontMetricsF(p.font()).elidedText(q(view_.state->text), Qt::ElideRight, l.stateText.width()));
    }
}

// --- PickerList ---

PickerList::PickerList(Calls calls, CloudRowMaker cloudRow, QWidget* parent)
    : QWidget(parent), calls_(std::move(calls)), cloudRow_(std::move(cloudRow)) {
    auto* column = new QVBoxLayout(this);
    // The side and bottom margins hold the shadow as well as the padding of 6, and must match the
    // box in `paintEvent`. The top needs no extra room because the shadow is moved down.
    column->setContentsMargins(6 + shadowRoom, 6, 6 + shadowRoom, 6 + 2 * shadowRoom);
    column->setSpacing(0);

    auto* head = new QHBoxLayout;
    head->setContentsMargins(10, 4, 0, 4);
    head->setSpacing(0);
    header_ = plainLabel(QString(), 11, QFont::DemiBold, Kel::factLabel(), this);
    header_->setWordWrap(true);
    head->addWidget(header_, 1, Qt::AlignVCenter);
    head->addSpacing(12);
    // The button gets the address of `angle_`, so the timer only has to write the value and ask
    // for a repaint.
    reload_ = new ReloadButton(&angle_, this);
    QObject::connect(reload_, &QAbstractButton::clicked, this, [this] {
        if (calls_.onReload)
            calls_.onReload();
    });
    head->addWidget(reload_, 0, Qt::AlignVCenter);
    head->addSpacing(4);
    column->addLayout(head);

    // Local and cloud rows have a layout each, so one group can be remade without disturbing the
    // other or the order on screen.
    local_ = new QVBoxLayout;
    local_->setSpacing(0);
    column->addLayout(local_);
    remote_ = new QVBoxLayout;
    remote_->setSpacing(0);
    column->addLayout(remote_);
    column->addSpacing(4);
    column->addWidget(new Divider(this));
    column->addSpacing(4);
    add_ = new AddButton(this);
    QObject::connect(add_, &QAbstractButton::clicked, this, [this] {
        if (calls_.onAdd)
            calls_.onAdd();
    });
    column->addWidget(add_);

    spin_.setInterval(33);
    QObject::connect(&spin_, &QTimer::timeout, this, [this] {
        // The angle comes from elapsed time, not from counted ticks, so late ticks don't slow the
        // turn. At 1125 ms the remainder is 225 of 900, which is 90 degrees.
        angle_ = std::fmod(static_cast<double>(spinClock_.elapsed()), turnMs) / turnMs * 360.0;
        reload_->update();
    });
}

void PickerList::show(const PickerView& view) {
    // A change of language makes the rows again: their pills, standing lines and tooltips are words.
    const std::string code = L10n::shared().code();
    const bool newLanguage = code != code_;
    code_ = code;
    // Both comparisons have to come before `view_` is overwritten below. `first_` forces the first
    // build whatever the view holds.
    const bool rowsChanged = first_ || newLanguage || view.rows != view_.rows;
    const bool cloudChanged = first_ || newLanguage || view.cloud != view_.cloud;
    first_ = false;
    if (header_->text() != q(view.header))
        header_->setText(q(view.header));
    view_ = view;
    if (rowsChanged) {
        // Deleting a widget also takes it out of its layout and its parent, so no separate removal
        // is needed.
        for (auto* row : rows_)
            delete row;
        rows_.clear();
        for (const auto& r : view_.rows) {
            // The callback holds its own copy of the choice, since `view_` is replaced by later
            // calls of `show`.
            auto* row = new ChoiceRow(
                r,
                [this, c = r.choice] {
                    if (calls_.onPick)
                        calls_.onPick(c);
                },
                this);
            local_->addWidget(row);
            rows_.push_back(row);
            ++rowsMade_;
        }
    }
    if (cloudChanged) {
        for (auto* row : cloudRows_)
            delete row;
        cloudRows_.clear();
        // Without a maker there are no cloud rows, though the view's list is still stored for the
        // next comparison.
        if (cloudRow_) {
            for (const auto& r : view_.cloud) {
                QWidget* row = cloudRow_(
                    r,
                    [this, p = r.printer] {
                        if (calls_.onForgetCloud)
                            calls_.onForgetCloud(p);
                    },
                    [this, p = r.printer] {
                        if (calls_.onCloud)
                            calls_.onCloud(p);
                    },
                    this);
                // The maker may decline a printer by returning null, so `cloudRows_` can be
                // shorter than `view_.cloud` and the two must not be matched by index.
                if (!row)
                    continue;
                remote_->addWidget(row);
                cloudRows_.push_back(row);
                ++rowsMade_;
            }
        }
    }
    // Runs even when no row changed, because a sweep can start or end by itself.
    syncSpin();
}

void PickerList::syncSpin() {
    // A sweep reported before the list is on screen starts nothing here; `showEvent` comes back to
    // it. The `isActive` tests keep repeated calls from restarting a turn under way.
    const bool turn = view_.sweeping && isVisible();
    if (turn && !spin_.isActive()) {
        spinClock_.start();
        spin_.start();
    } else if (!turn && spin_.isActive()) {
        spin_.stop();
        // Puts the arrow back in its resting position; the timer is stopped, so the repaint has to
        // be asked for here.
        angle_ = 0;
        reload_->update();
    }
}

void PickerList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    syncSpin();
}

void PickerList::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // When the list or a parent is hidden, Qt has already cleared the visible flag by now, so this
    // stops the timer.
    syncSpin();
}

void PickerList::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(shadowRoom, 0, -shadowRoom, -2 * shadowRoom);
    // A soft shadow: rings of falling strength around the card moved 3 down.
    for (int i = shadowRoom; i >= 1; --i) {
        QPainterPath ring;
        ring.addRoundedRect(box.translated(0, 3).adjusted(-i, -i, i, i), 12 + i, 12 + i);
        p.fillPath(ring, alpha(Kel::deep(), 64 / (2 * i + 2)));
    }
    QPainterPath card;
    // Inset by half the 1.2 pen so the outline stays inside the box. The white fill comes after
    // the rings because they cover the card's area too.
    card.addRoundedRect(box.adjusted(0.6, 0.6, -0.6, -0.6), 12, 12);
    p.fillPath(card, Qt::white);
    p.setPen(QPen(Kel::cardLine(), 1.2));
    p.drawPath(card);
}

} // namespace vantrel
