/*
 * Builds the status tab's widgets once, in the constructor, and then pours each new StatusModel
 * into them through setModel. The fact views are the exception: rebuildFacts deletes and remakes
 * them when the facts, the language or the narrow or wide form changes. The contents of the
 * picture row and the file button sit outside the layouts, so placePicture and placeFileButton set
 * their geometry by hand after a model or a resize. They must run after a rebuild, because the
 * columns are measured from the views that exist. Clicks leave through the callbacks in actions_.
 */
#include "Status/StatusScreen.h"

#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/KitFont.h"
#include "Pictures/PrinterHero.h"
#include "Status/FileButton.h"
#include "Status/ProgressRow.h"
#include "Status/StatusGeometry.h"
#include "Status/StatusQueue.h"
#include "Text/L10n.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace vantrel {

namespace {

// A tooltip shows text that looks like HTML as rich text, so such a text is escaped first:
// "<b>x</b>" then appears with its tags instead of as a bold x.
QString tip(const std::string& text) {
    const QString plain = plainLine(text);
    return Qt::mightBeRichText(plain) ? Qt::convertFromPlainText(plain, Qt::WhiteSpaceNormal) : plain;
}

// The hero card's background: white under a wash of the accent, a soft shadow and a purple outline.
class CardFace : public QWidget {
public:
    explicit CardFace(QWidget* parent) : QWidget(parent) {}
    // Read at paint time, so a change shows only after update() on the card, as setModel does.
    QColor accent = Kel::gray();

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Leaves 3 at each side and 5 below for the shadow. Its widest ring, i = 3, reaches 3 past
        // the box sideways and 2 + 3 = 5 below it, which just fills that room; a bigger ring would
        // be clipped.
        const QRectF box = QRectF(rect()).adjusted(3, 1, -3, -5);
        QColor shadow = Kel::deep();
        // The translucent rings overlap, so the shadow is densest beside the card and fades
        // outwards.
        for (int i = 1; i <= 3; ++i) {
            shadow.setAlphaF(0.05f);
            p.setPen(Qt::NoPen);
            p.setBrush(shadow);
            p.drawRoundedRect(box.translated(0, 2).adjusted(-i, -i + 1, i, i), 12 + i, 12 + i);
        }
        p.setBrush(Qt::white);
        p.drawRoundedRect(box, 12, 12);
        QLinearGradient wash(box.topLeft(), box.bottomLeft());
        QColor top = accent;
        top.setAlpha(28);
        QColor bottom = accent;
        bottom.setAlpha(6);
        wash.setColorAt(0, top);
        wash.setColorAt(1, bottom);
        p.setBrush(wash);
        p.drawRoundedRect(box, 12, 12);
        p.setPen(QPen(Kel::cardLine(), 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, 12, 12);
    }
};

// The facts among a holder's children (the views have no meta-object of their own, so no qobject_cast).
std::vector<FactView*> factsIn(QWidget* holder) {
    // The result is a copy, in the order the views were made. rebuildFacts relies on the copy:
    // deleting a view also removes it from the holder's own child list.
    std::vector<FactView*> out;
    for (QObject* child : holder->children()) {
        if (auto* view = dynamic_cast<FactView*>(child))
            out.push_back(view);
    }
    return out;
}

} // namespace

// --- FactView ---

FactView::FactView(const Fact& f, bool right, bool wide, QWidget* parent)
    : QWidget(parent), f_(f), label_(QString::fromStdString(StatusGeometry::factLabel(f.label))),
      value_(plainLine(f.value)), right_(right), wide_(wide) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setToolTip({});
    setSizePolicy(wide ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Only a wide fact shrinks its type. The sizes tried run from 12.5 down to 9.5 in steps of 0.5, as
// the limit is 12.5 * 0.75 = 9.375; if even 9.5 is too wide, that font is returned and paintEvent
// elides the value.
QFont FactView::valueFont() const {
    QFont font = KitFont::font(12.5, QFont::DemiBold);
    if (!wide_)
        return font;
    for (double size = 12.5; size >= 12.5 * 0.75 - 1e-9; size -= 0.5) {
        font = KitFont::font(size, QFont::DemiBold);
        if (QFontMetricsF(font).horizontalAdvance(value_) <= width())
            break;
    }
    return font;
}

QSize FactView::sizeHint() const {
    const QFontMetricsF label(KitFont::font(10, QFont::DemiBold));
    const QFontMetricsF value(KitFont::font(12.5, QFont::DemiBold));
    double w = std::ceil(std::max(label.horizontalAdvance(label_), value.horizontalAdvance(value_))) + 1;
    if (!wide_)
        w = std::min(w, 210.0);
    // The 1 is the gap between label and value, as in paintEvent. The 9 is left empty under the
    // value and is what separates facts stacked in a column, since placePicture adds no gap of its
    // own.
    return {static_cast<int>(w), static_cast<int>(std::ceil(label.height() + 1 + value.height() + 9))};
}

QSize FactView::minimumSizeHint() const {
    // The small minimum lets a grid column become narrower than its value, which then shrinks or
    // is elided.
    return {wide_ ? 10 : std::min(60, sizeHint().width()), sizeHint().height()};
}

void FactView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFont labelFont = KitFont::font(10, QFont::DemiBold);
    const QFont font = valueFont();
    const QFontMetricsF labelMetrics(labelFont);
    const QFontMetricsF valueMetrics(font);
    // Leading and trailing follow the layout direction, so the sides swap in a right-to-left
    // layout.
    const Qt::Alignment side = (right_ ? Qt::AlignTrailing : Qt::AlignLeading) | Qt::AlignVCenter;
    const double lh = labelMetrics.height();
    p.setFont(labelFont);
    p.setPen(Kel::factLabel());
    p.drawText(QRectF(0, 0, width(), lh), side | Qt::TextSingleLine,
               labelMetrics.elidedText(label_, Qt::ElideRight, width()));
    p.setFont(font);
    p.setPen(f_.color ? Kel::colorFromHex(*f_.color) : Kel::factValue());
    p.drawText(QRectF(0, lh + 1, width(), valueMetrics.height()), side | Qt::TextSingleLine,
               valueMetrics.elidedText(value_, Qt::ElideRight, width()));
}

// --- TextBlock ---

TextBlock::TextBlock(double size, QFont::Weight weight, int maxLines, double minScale, QWidget* parent)
    : QWidget(parent), size_(size), weight_(weight), maxLines_(maxLines), minScale_(minScale) {
    // Not Fixed: a fixed policy caps the height at sizeHint's one line, and the layout would
    // drop the lines heightForWidth asks for.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TextBlock::set(const QString& text, const QColor& color) {
    text_ = text;
    color_ = color;
    // The new text may need another number of lines, so the layout has to ask heightForWidth
    // again; update() alone would only repaint at the old height.
    updateGeometry();
    update();
}

// Takes the widget's full width, margins included, and subtracts them itself. heightForWidth and
// paintEvent both come here, so the height asked for belongs to the font drawn. With maxLines 0
// the text keeps its full size and wraps freely.
QFont TextBlock::fontFor(int width) const {
    const int room = std::max(1, width - contentsMargins().left() - contentsMargins().right());
    QFont font = KitFont::font(size_, weight_);
    if (maxLines_ <= 0)
        return font;
    // For the title, size 20 and scale 0.8 give 20, 19.5 and so on down to 16. The 1e-9 keeps
    // rounding from losing that last step.
    for (double size = size_; size >= size_ * minScale_ - 1e-9; size -= 0.5) {
        font = KitFont::font(size, weight_);
        const QFontMetricsF metrics(font);
        const QRectF need =
            metrics.boundingRect(QRectF(0, 0, room, 1e6), Qt::TextWordWrap | Qt::AlignHCenter, text_);
        if (need.height() <= maxLines_ * metrics.lineSpacing() + 0.5)
            break;
    }
    return font;
}

int TextBlock::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const int room = std::max(1, width - m.left() - m.right());
    const QFont font = fontFor(width);
    const QFontMetricsF metrics(font);
    double h =
        metrics.boundingRect(QRectF(0, 0, room, 1e6), Qt::TextWordWrap | Qt::AlignHCenter, text_).height();
    // A text too long even at the smallest size is held to maxLines lines here, and paintEvent
    // clips the rest.
    if (maxLines_ > 0)
        h = std::min(h, maxLines_ * metrics.lineSpacing());
    // An empty text still takes one line's height; callers hide the block when they want no gap.
    h = std::max(h, metrics.height());
    return static_cast<int>(std::ceil(h)) + m.top() + m.bottom();
}

// One line's height: the layout asks heightForWidth for the real height at the width it gives.
QSize TextBlock::sizeHint() const {
    return {100, heightForWidth(100000)};
}

QSize TextBlock::minimumSizeHint() const {
    return {10, heightForWidth(100000)};
}

void TextBlock::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect area = contentsRect();
    p.setFont(fontFor(width()));
    p.setPen(color_);
    p.setClipRect(area);
    p.drawText(area, Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop, text_);
}

// --- StatusScreen ---

StatusScreen::StatusScreen(Actions actions, SecondsClock clock, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    // The page scrolls when the card leaves the queue less room than one whole row (long texts of a
    // held job); otherwise the queue takes all the height below the card.
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    frame->addWidget(scroll_);
    page_ = new QWidget;
    page_->setAutoFillBackground(false);
    // The page's width can change while the screen's does not, so its resizes are watched as well.
    page_->installEventFilter(this);
    auto* outer = new QVBoxLayout(page_);
    outer->setContentsMargins(15, 12, 15, 14);
    outer->setSpacing(0);

    card_ = new CardFace(page_);
    auto* body = new QVBoxLayout(card_);
    // The extra 5 is the strip CardFace keeps below its box for the shadow, so 14 remain inside
    // the drawn card.
    body->setContentsMargins(20, 8, 20, 14 + 5);
    body->setSpacing(0);

    pictureRow_ = new QWidget(card_);
    leftFacts_ = new QWidget(pictureRow_);
    rightFacts_ = new QWidget(pictureRow_);
    heroSlot_ = new QWidget(pictureRow_);
    hero_ = new PrinterHero(heroSlot_, clock);
    usbTip_ = new QWidget(heroSlot_);
    wifiTip_ = new QWidget(heroSlot_);
    // Made after the picture and so stacked above it, these empty widgets only carry the tooltips
    // of its two upper corners.
    for (QWidget* corner : {usbTip_, wifiTip_})
        corner->setFixedSize(44, 44);
    body->addWidget(pictureRow_);

    title_ = new TextBlock(20, QFont::DemiBold, 2, 0.8, card_);
    title_->setContentsMargins(0, 2, 0, 0);
    body->addWidget(title_);
    sub_ = new TextBlock(13, QFont::Normal, 0, 1, card_);
    sub_->setContentsMargins(0, 3, 0, 0);
    body->addWidget(sub_);
    progress_ = new ProgressRow(
        [this](const std::string& id) {
            if (actions_.onCancel)
                actions_.onCancel(id);
        },
        clock, card_);
    body->addWidget(progress_, 0, Qt::AlignHCenter);
    hold_ = new TextBlock(12, QFont::Normal, 0, 1, card_);
    hold_->setContentsMargins(0, 6, 0, 0);
    body->addWidget(hold_);

    buttons_ = new QWidget(card_);
    auto* row = new QHBoxLayout(buttons_);
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(10);
    row->addStretch(1);
    // The id is read from m_ at the click, so the button acts on the latest model, not on the one
    // that first showed it.
    continue_ = new SmallButton(QString(), true, [this] {
        if (m_.continueId && actions_.onContinue)
            actions_.onContinue(*m_.continueId);
    });
    tray_ = new SmallButton(QString(), true, [this] {
        if (actions_.onTrayOk)
            actions_.onTrayOk();
    });
    row->addWidget(continue_);
    row->addWidget(tray_);
    row->addStretch(1);
    body->addWidget(buttons_);
    trayFailed_ = new TextBlock(12, QFont::Normal, 0, 1, card_);
    trayFailed_->setContentsMargins(0, 6, 0, 0);
    // Hidden explicitly because setModel uses isVisibleTo to learn whether the line is in use.
    trayFailed_->hide();
    body->addWidget(trayFailed_);

    grid_ = new QWidget(card_);
    gridLayout_ = new QGridLayout(grid_);
    gridLayout_->setContentsMargins(6, 10, 6, 0);
    gridLayout_->setHorizontalSpacing(8);
    gridLayout_->setVerticalSpacing(2);
    gridLayout_->setColumnStretch(0, 1);
    gridLayout_->setColumnStretch(1, 1);
    body->addWidget(grid_);

    // Belongs to the card but not to its layout: placeFileButton puts it in the upper corner, over
    // the other contents.
    file_ = new FileButton(
        QString(),
        [this] {
            if (actions_.onPrintFile)
                actions_.onPrintFile();
        },
        card_);

    outer->addWidget(card_);
    queueHeader_ = new QueueHeader(page_);
    outer->addWidget(queueHeader_);
    queue_ = new QueueList(
        [this](const std::string& id) {
            if (actions_.onCancel)
                actions_.onCancel(id);
        },
        page_);
    outer->addWidget(queue_, 1);
    // The scroll area takes ownership of the page here. This comes last so that the parts the
    // event filter places already exist when the page gets its size.
    scroll_->setWidget(page_);
    setAutoFillBackground(false);
}

bool StatusScreen::narrow() const {
    return StatusGeometry::narrow(width());
}

// isVisibleTo asks whether a view would show if the card did, so the answer is also right before
// the window is on screen.
std::vector<FactView*> StatusScreen::factViews() const {
    std::vector<FactView*> out;
    for (QWidget* holder : {leftFacts_, rightFacts_, grid_}) {
        for (auto* view : factsIn(holder))
            if (view->isVisibleTo(card_))
                out.push_back(view);
    }
    return out;
}

void StatusScreen::setTrayFailed(bool failed) {
    trayFailed_->set(QString::fromStdString(L10n::t("tray.failed")), Kel::bad());
    trayFailed_->setVisible(failed);
}

void StatusScreen::setModel(const StatusModel& m) {
    // Must be worked out before m_ is overwritten below. The language counts too, because the
    // labels are translated when a view is made.
    const bool factsChanged = !hasModel_ || m.factsLeft != m_.factsLeft || m.factsRight != m_.factsRight ||
                              factsCode_ != L10n::shared().code();
    m_ = m;
    hasModel_ = true;
    // The cast holds because the constructor makes card_ a CardFace; the header can't name that
    // type, which is local to this namespace.
    static_cast<CardFace*>(card_)->accent = Kel::colorFromHex(m.accent);
    card_->update();

    HeroFacts facts;
    facts.mode = m.mode;
    facts.accent = Kel::colorFromHex(m.accent);
    facts.wifi = m.wifi;
    facts.wifiFlow = m.wifiFlow;
    facts.usb = m.usb;
    facts.usbFlow = m.usbFlow;
    facts.cloud = m.cloud || m.cloudJob;
    facts.remote = m.cloud;
    facts.paper = m.paper;
    hero_->setFacts(facts);
    usbTip_->setToolTip(tip(m.usbTip));
    wifiTip_->setToolTip(tip(m.wifiTip));

    // The cut bounds the work of fontFor, which may lay the title out at nine sizes for each
    // measurement.
    title_->set(plainLine(m.title).left(400), Kel::colorFromHex(StatusGeometry::titleColor(m.mode)));
    // Not passed through plainLine, which would turn line breaks into spaces; the hint and the
    // hold line may span several lines.
    sub_->set(QString::fromStdString(m.sub).left(2000), Kel::muted());
    sub_->setVisible(!m.sub.empty());
    progress_->set(m);
    progress_->setVisible(m.showBar);
    hold_->set(QString::fromStdString(m.hold.value_or("")).left(2000), Kel::amberText());
    hold_->setVisible(m.hold.has_value());
    continue_->setText(QString::fromStdString(L10n::t("dup.go")));
    continue_->setVisible(m.continueId.has_value());
    tray_->setText(QString::fromStdString(L10n::t("tray.ok")));
    tray_->setVisible(m.trayGate);
    // The whole row goes when both buttons are hidden, or its top margin would leave a gap.
    buttons_->setVisible(m.continueId.has_value() || m.trayGate);
    // Sets the text again, so a failure line already showing follows a change of language.
    if (trayFailed_->isVisibleTo(card_))
        setTrayFailed(true);
    file_->setLabel(QString::fromStdString(L10n::t("file.title")));

    if (factsChanged)
        rebuildFacts();
    // The badge counts the lines not listed as well: 8 rows and 5 more give 13.
    queueHeader_->set(static_cast<std::int64_t>(m.queue.size()) + m.more);
    queue_->set(m.queue, m.more);
    placePicture();
    placeFileButton();
}

void StatusScreen::rebuildFacts() {
    factsCode_ = L10n::shared().code();
    // The form the views are built for. placePicture goes by this stored value, not by narrow(),
    // so it matches the views that exist.
    narrow_ = narrow();
    for (QWidget* holder : {leftFacts_, rightFacts_})
        for (FactView* view : factsIn(holder))
            delete view;
    // takeAt only detaches an item; the item and its widget must each be deleted.
    while (QLayoutItem* item = gridLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (narrow_) {
        const auto cells = StatusGeometry::gridCells(m_.factsLeft, m_.factsRight);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // Cells fill the grid row by row, so index 3 lands in row 1, column 1. An empty one
            // becomes a blank widget 1 high. The layout shows the widgets it is given, so they
            // need no show() of their own.
            QWidget* cell;
            if (cells[i]) {
                cell = new FactView(*cells[i], false, true, grid_);
            } else {
                cell = new QWidget(grid_);
                cell->setFixedHeight(1);
            }
            gridLayout_->addWidget(cell, static_cast<int>(i / 2), static_cast<int>(i % 2), Qt::AlignTop);
        }
    } else {
        // Children made after their holder was shown stay hidden unless shown themselves.
        for (const auto& f : m_.factsLeft)
            (new FactView(f, false, false, leftFacts_))->show();
        for (const auto& f : m_.factsRight)
            (new FactView(f, true, false, rightFacts_))->show();
    }
    grid_->setVisible(narrow_);
    leftFacts_->setVisible(!narrow_);
    rightFacts_->setVisible(!narrow_);
}

void StatusScreen::placePicture() {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The page's width less the outer margins (15 + 15) and the card's (20 + 20).
    const int rowWidth = std::max(0, page_->width() - 30 - 40);
    // Mirrors a rectangle within the row for right-to-left layouts. In a row of 400, one at 10 and
    // 100 wide moves to 400 - 109 - 1 = 290, again 10 from its edge.
    auto flip = [&](QRect r) {
        if (rtl)
            r.moveLeft(rowWidth - r.right() - 1);
        return r;
    };
    int rowHeight;
    if (narrow_) {
        const auto pic = StatusGeometry::narrowPicture(page_->width() - 30);
        const int s = static_cast<int>(std::lround(pic.size));
        const int h = static_cast<int>(std::lround(pic.height()));
        rowHeight = h;
        heroSlot_->setGeometry(flip(QRect(static_cast<int>(std::lround(pic.inset)), 0, s, h)));
    } else {
        const int s = static_cast<int>(std::lround(StatusGeometry::pictureWidth));
        const int h = static_cast<int>(StatusGeometry::pictureHeight);
        // Facts beside the picture: the left ones from 6 down, the right ones from 56 down.
        auto column = [&](QWidget* holder, bool right, int top, int x, int w) {
            int y = top;
            for (auto* view : factsIn(holder)) {
                const QSize hint = view->sizeHint();
                const int vw = std::min(hint.width(), w);
                // Pushes each fact to the column's outer edge, away from the picture, in both
                // layout directions.
                view->setGeometry(right == rtl ? 0 : w - vw, y, vw, hint.height());
                y += hint.height();
            }
            holder->setGeometry(flip(QRect(x, 0, w, y)));
            return y;
        };
        const int gap = 8;
        // For a picture 200 wide in a row of 400, side is (400 - 200 - 16) / 2 = 92: the left
        // facts span 10 to 92, the picture 100 to 300 and the right facts 308 to 390.
        const int side = std::max(0, (rowWidth - s - 2 * gap) / 2);
        const int leftH = column(leftFacts_, false, 6, 10, std::max(0, side - 10));
        const int rightH = column(rightFacts_, true, 56, side + s + 2 * gap, std::max(0, side - 10));
        rowHeight = std::max({h, leftH, rightH});
        heroSlot_->setGeometry(flip(QRect(side + gap, (rowHeight - h) / 2, s, h)));
        // The fact columns are centred with the picture as a row is.
        leftFacts_->move(leftFacts_->x(), (rowHeight - leftFacts_->height()) / 2);
        // The holder's height includes its top offset: in a row of 200, a right column 156 high
        // moves down 22, so its first fact starts at 22 + 56 = 78.
        rightFacts_->move(rightFacts_->x(), (rowHeight - rightFacts_->height()) / 2);
    }
    // The row has no layout of its own, so the card learns its height only from this call.
    pictureRow_->setFixedHeight(rowHeight);
    hero_->setGeometry(heroSlot_->rect());
    usbTip_->move(0, 0);
    wifiTip_->move(heroSlot_->width() - 44, 0);
}

void StatusScreen::placeFileButton() {
    const QSize size = file_->sizeHint();
    // The 3 and the 1 are CardFace's side and top insets, which puts the button 11 from the drawn
    // edges. On a card 400 wide, a button of 120 goes to x = 266.
    const int x = layoutDirection() == Qt::RightToLeft ? 11 + 3 : card_->width() - 11 - 3 - size.width();
    file_->setGeometry(x, 11 + 1, size.width(), size.height());
    file_->raise();
}

void StatusScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Before the first model there are no facts to rebuild. narrow() goes by the screen's width,
    // not the page's, so a scroll bar coming or going cannot flip the form.
    if (hasModel_ && narrow() != narrow_)
        rebuildFacts();
    placePicture();
    placeFileButton();
}

bool StatusScreen::eventFilter(QObject* watched, QEvent* event) {
    // The page is as wide as the screen less a scroll bar while one shows.
    if (watched == page_ && event->type() == QEvent::Resize) {
        placePicture();
        placeFileButton();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vantrel
