/*
 * Draws a document's print preview and turns clicks on it into calls on the shared PrintFileModel.
 * PreviewPane::refresh pushes the model's state down to the labels, the keys, the stage and the
 * cells that exist, then scrolls to the current page and calls updateVisible. That last step also
 * runs on scrolling and resizing: it creates and deletes cells, writes the pages in view to
 * `model_.visible` and requests pictures. Stage and cells hold no picture themselves; they ask the
 * worker whenever they measure or paint, so a refresh must follow a picture's arrival for the
 * ticks to move to its edges.
 */
#include "PrintFile/PreviewPane.h"

#include "Kit/Kel.h"
#include "Kit/KitFont.h"
#include "PrintFile/PaneText.h"
#include "PrintFile/PrintFileTexts.h"
#include "PrintFile/Ticks.h"
#include "Text/L10n.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

namespace vantrel {

namespace {

// A thumbnail cell's size and where the cells stand in the strip's row.
constexpr int cellWidth = 62;
// The page number's line ends at 78 + 16 = 94, the bottom of the cell. With `cellTop` the row is
// 102 high, inside a strip fixed at 112.
constexpr int cellHeight = 94;
constexpr int cellTop = 8;
// The row is at most this many cells wide (a widget is at most 16,777,215 pixels wide).
constexpr std::int64_t maxCells = 200'000;

// The strip's row: as wide as the cells of every page; it says when its size or its direction
// changes, so the cells in view are built and placed again.
class ThumbRow final : public QWidget {
public:
    explicit ThumbRow(std::function<void()> resized) : resized_(std::move(resized)) {}

protected:
    // Cells are centred and mirrored by the row's width, so a new width makes their positions
    // stale.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (resized_)
            resized_();
    }
    // A change of direction mirrors the cells without having to change the row's size, so
    // resizeEvent can't be relied on to catch it.
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::LayoutDirectionChange && resized_)
            resized_();
    }

private:
    std::function<void()> resized_;
};

// The first QImage only borrows the picture's bytes; copy() makes one that owns its pixels and may
// outlive `picture`. The line length is passed because the pixels are packed: for a width of 50,
// Qt would otherwise assume lines padded to 52 bytes.
QImage imageOf(const PreviewWorker::Picture& picture) {
    const QImage view(picture.pixels.data(), static_cast<int>(picture.width),
                      static_cast<int>(picture.height), static_cast<qsizetype>(picture.width),
                      QImage::Format_Grayscale8);
    return view.copy();
}

// The previous-page and next-page keys. The sign points the way the pages go: towards the end of a
// line for the next page, so to the left right to left.
class NavKey final : public QAbstractButton {
public:
    NavKey(bool forward, std::function<void()> action, QWidget* parent)
        : QAbstractButton(parent), forward_(forward) {
        // paintEvent draws its own chevron, so this text is never painted.
        setText(QString(QChar(forward ? 0x203A : 0x2039)));
        setObjectName(forward ? QStringLiteral("nextPage") : QStringLiteral("previousPage"));
        setFixedSize(36, 30);
        // A click leaves the keyboard focus where it was, for instance in a text field.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        QObject::connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool on = isEnabled();
        QPainterPath shape;
        // The inset of 0.6 is half the 1.2 pen, so the outline isn't clipped at the widget's edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6), 8, 8);
        p.fillPath(shape, Qt::white);
        p.setPen(QPen(on ? Kel::purple() : Kel::colorFromHex(0xFFD0D0D0), 1.2));
        p.drawPath(shape);
        // Drawn as two strokes, not as the sign's glyph, which text shaping may mirror once more.
        const bool right = forward_ != (layoutDirection() == Qt::RightToLeft);
        const QPointF c = QRectF(rect()).center();
        // The tip lies at c.x + d. The next key has d = 2.5 left to right and points right; right
        // to left, `forward_` equals the direction test, d is -2.5 and it points left. The
        // previous key is the reverse.
        const double d = right ? 2.5 : -2.5;
        QPainterPath chevron;
        chevron.moveTo(c.x() - d, c.y() - 5.5);
        chevron.lineTo(c.x() + d, c.y());
        chevron.lineTo(c.x() - d, c.y() + 5.5);
        p.setPen(QPen(on ? Kel::deep() : Kel::colorFromHex(0xFFB0B0B0), 2, Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(chevron);
    }

private:
    bool forward_;
};

// A rectangle of `size` at the top-trailing corner of `box`, moved by (dx, dy) towards the trailing
// side and up; mirrored in a right-to-left layout.
QRect trailingCorner(const QWidget* widget, const QRect& box, int size, int dx, int dy) {
    // QRect::right() is the last pixel inside, hence the + 1. A box 44 wide at x = 9 with size 18
    // and dx 7 gives 52 + 1 + 7 - 18 = 42; mirrored, it gives 9 - 7 = 2, the same distance from
    // the other side of a 62 wide cell. Negative dx and dy move the square inwards and down.
    const QRect leftToRight(box.right() + 1 + dx - size, box.top() - dy, size, size);
    if (widget->layoutDirection() != Qt::RightToLeft)
        return leftToRight;
    return QRect(box.left() - dx, box.top() - dy, size, size);
}

} // namespace

// --- the stage ---

PreviewStage::PreviewStage(PrintFileModel& model, std::function<void(std::int64_t)> toggle, QWidget* parent)
    : QWidget(parent), model_(model) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(120, 120);
    // The page is read at the moment of the click, so this one tick serves whichever page is
    // current.
    tick_ = new PageTick(
        28, [this, toggle = std::move(toggle)] { toggle(model_.cur.get()); }, this);
}

// Fits the picture into the stage with its proportions kept, enlarging it if need be, and centres
// it. A 600 x 800 picture in a 400 x 400 stage gets the scale min(0.67, 0.5) = 0.5, so 300 x 400
// at (50, 0). The floor of 1.0 keeps the rectangle from being empty, since an empty one means "no
// picture" to refresh.
QRectF PreviewStage::pictureRect() const {
    const auto picture = model_.worker().big(model_.cur.get());
    if (!picture)
        return {};
    const double w = static_cast<double>(picture->width), h = static_cast<double>(picture->height);
    const double s = std::min(width() / w, height() / h);
    const QSizeF size(std::max(w * s, 1.0), std::max(h * s, 1.0));
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

// Brings the tick in line with the model and the picture's place. Without a picture the tick has
// no corner to stand on and is hidden.
void PreviewStage::refresh() {
    const std::int64_t cur = model_.cur.get();
    const bool prints = model_.pages.get().prints(cur);
    const QRectF shown = pictureRect();
    tick_->setVisible(!shown.isEmpty());
    tick_->setOn(prints);
    tick_->setEnabled(!model_.busy.get());
    tick_->setToolTip(q(L10n::t(prints ? "file.preview.leave" : "file.preview.keep")).toHtmlEscaped());
    // The offsets of -8 put the tick inside the sheet: for a picture from x = 50 to 350 it spans
    // 314 to 342, 8 below the top edge.
    if (!shown.isEmpty())
        tick_->move(trailingCorner(this, shown.toAlignedRect(), 28, -8, -8).topLeft());
    update();
}

// The picture's rectangle follows the stage's size, so the tick must be moved as well as the
// picture redrawn.
void PreviewStage::resizeEvent(QResizeEvent*) {
    refresh();
}

// Paints from back to front: shadow, sheet, picture, then the veil of a page left out. The busy
// veil comes last and covers the whole stage, whether or not there is a picture.
void PreviewStage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const std::int64_t cur = model_.cur.get();
    const auto picture = model_.worker().big(cur);
    if (picture) {
        const QRectF shown = pictureRect();
        // The sheet's shadow: #3C143C at 51/255, softened over 7 points, 2 down.
        for (int i = 7; i >= 1; --i) {
            QColor shade = Kel::colorFromHex(0xFF3C143C);
            // The alphas run from 0.2 / 28 for the widest pass (i = 7) to 7 times that for the
            // narrowest (i = 1). They add up to 0.2, about 51/255 where all seven overlap, and
            // fade outwards.
            shade.setAlphaF(0.2 / 7 * (8 - i) / 4);
            p.setPen(Qt::NoPen);
            p.setBrush(shade);
            p.drawRoundedRect(shown.translated(0, 2).adjusted(-i * 0.6, -i * 0.6, i * 0.6, i * 0.6), i, i);
        }
        p.fillRect(shown, Qt::white);
        p.drawImage(shown, imageOf(*picture));
        if (!model_.pages.get().prints(cur)) {
            // At 200 of 255 the veil still lets the page show through faintly.
            QColor veil = Kel::tint();
            veil.setAlpha(200);
            p.fillRect(shown, veil);
            const QString text = q(L10n::t("file.preview.skip"));
            const QFont font = KitFont::font(13);
            const QFontMetrics metrics(font);
            // Leaves 14 beside the text and 6 above and below it. The radius below is at most half
            // the height, so a low pill gets fully round ends.
            const QSizeF pill(metrics.horizontalAdvance(text) + 28, metrics.height() + 12);
            const QRectF box(shown.center() - QPointF(pill.width() / 2, pill.height() / 2), pill);
            QPainterPath shape;
            shape.addRoundedRect(box, std::min(16.0, pill.height() / 2), std::min(16.0, pill.height() / 2));
            p.fillPath(shape, Qt::white);
            p.setPen(QPen(Kel::colorFromHex(0xFFC9BFCB), 1));
            p.drawPath(shape);
            p.setFont(font);
            p.setPen(Kel::muted());
            p.drawText(box, Qt::AlignCenter, text);
        }
    } else {
        // With no picture the stage shows a message, which tells a page that failed from one still
        // being made.
        p.setFont(KitFont::font(13));
        p.setPen(Kel::muted());
        p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap,
                   q(L10n::t(model_.worker().failed(cur) ? "file.preview.failed" : "file.preview.making")));
    }
    if (model_.busy.get()) {
        QColor veil = Kel::tint();
        veil.setAlpha(224);
        p.fillRect(rect(), veil);
        const QPointF centre = QRectF(rect()).center();
        p.setPen(QPen(Kel::purple(), 3, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. This one
        // starts at twelve and runs three quarters round, leaving the upper right open; it stands
        // still.
        p.drawArc(QRectF(centre.x() - 12, centre.y() - 46, 24, 24), 90 * 16, 270 * 16);
        p.setFont(KitFont::font(14, QFont::DemiBold));
        p.setPen(Kel::deep());
        p.drawText(QRectF(0, centre.y() - 12, width(), 24), Qt::AlignCenter,
                   q(L10n::t("file.preview.relayout")));
        p.setFont(KitFont::font(12));
        p.setPen(Kel::muted());
        p.drawText(QRectF(0, centre.y() + 14, width(), 20), Qt::AlignCenter,
                   q(L10n::t("file.preview.relayout.note")));
    }
}

// --- a thumbnail ---

ThumbCell::ThumbCell(PrintFileModel& model, std::int64_t index, std::function<void(std::int64_t)> toggle,
                     QWidget* parent)
    : QWidget(parent), model_(model), index_(index) {
    setFixedSize(cellWidth, cellHeight);
    setCursor(Qt::PointingHandCursor);
    // A cell keeps its page for life, so its tick passes `index_` and not the current page.
    tick_ = new PageTick(
        18, [this, toggle = std::move(toggle)] { toggle(index_); }, this);
}

// The picture's place in the cell, at most 56 x 62, centred across with its bottom at y = 74 so
// that sheets of different shapes share a base line. An 800 x 600 thumbnail becomes 56 x 42 at (3,
// 32). Until a thumbnail exists, a 44 x 62 sheet stands in for it.
QRect ThumbCell::box() const {
    QSize size(44, 62);
    if (auto picture = model_.worker().thumb(index_)) {
        const double w = static_cast<double>(picture->width), h = static_cast<double>(picture->height);
        const double s = std::min(56 / w, 62 / h);
        size = QSize(static_cast<int>(std::round(w * s)), static_cast<int>(std::round(h * s)));
    }
    return QRect(QPoint((62 - size.width()) / 2, 74 - size.height()), size);
}

void ThumbCell::refresh() {
    tick_->setOn(model_.pages.get().prints(index_));
    tick_->setEnabled(!model_.busy.get());
    // The box changes when a real thumbnail replaces the blank sheet, so the tick is placed on
    // each refresh.
    tick_->move(trailingCorner(this, box(), 18, 7, 7).topLeft());
    update();
}

void ThumbCell::mousePressEvent(QMouseEvent* event) {
    // The cell's margins and the page number are outside the box and don't select the page.
    if (event->button() == Qt::LeftButton && box().contains(event->position().toPoint()))
        model_.go(index_);
}

void ThumbCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool current = model_.cur.get() == index_;
    const QRect frame = box();
    // Dims the sheet, picture and border of a page left out. The opacity goes back to 1 before the
    // number is drawn, so that stays readable.
    p.setOpacity(model_.pages.get().prints(index_) ? 1.0 : 0.38);
    p.fillRect(frame, Qt::white);
    if (auto picture = model_.worker().thumb(index_))
        p.drawImage(QRectF(frame), imageOf(*picture));
    const double border = current ? 2 : 1;
    p.setPen(QPen(current ? Kel::purple() : Kel::colorFromHex(0xFFCFC6D0), border));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its line; moving in by half its width keeps the thicker border of the
    // current page within the same frame.
    p.drawRect(QRectF(frame).adjusted(border / 2, border / 2, -border / 2, -border / 2));
    p.setOpacity(1);
    p.setFont(KitFont::font(11, current ? QFont::DemiBold : QFont::Normal));
    p.setPen(current ? Kel::deep() : Kel::colorFromHex(0xFF555555));
    // Pages count from 0 in the model and from 1 on screen.
    p.drawText(QRect(0, 78, 62, 16), Qt::AlignHCenter | Qt::AlignTop, QString::number(index_ + 1));
}

// --- the pane ---

PreviewPane::PreviewPane(PrintFileModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Kel::tint());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 18, 22, 14);
    column->setSpacing(0);

    title_ = PaneText::label(this, 18, QFont::DemiBold, Kel::deep());
    title_->setObjectName(QStringLiteral("title"));
    column->addWidget(title_);
    name_ = PaneText::label(this, 15, QFont::DemiBold, Kel::ink());
    name_->setObjectName(QStringLiteral("name"));
    name_->setMinimumWidth(10);
    // The name's own length must not widen the pane, so the layout ignores it; refresh and
    // resizeEvent shorten the text to the width it gets.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addSpacing(8);
    column->addWidget(name_);
    info_ = PaneText::label(this, 13, QFont::Normal, Kel::muted());
    column->addSpacing(2);
    column->addWidget(info_);

    stage_ = new PreviewStage(
        model_, [this](std::int64_t page) { toggle(page); }, this);
    column->addSpacing(14);
    column->addWidget(stage_, 1);
    // Says so when the page is larger than every paper and shrunk onto one.
    shrinkNote_ = PaneText::label(this, 12, QFont::Normal, Kel::muted(), true);
    shrinkNote_->setObjectName(QStringLiteral("shrinkNote"));
    shrinkNote_->setAlignment(Qt::AlignCenter);
    shrinkNote_->setContentsMargins(0, 6, 0, 0);
    shrinkNote_->setVisible(false);
    column->addWidget(shrinkNote_);
    column->addSpacing(10);

    auto* nav = new QHBoxLayout;
    nav->setSpacing(0);
    nav->addStretch();
    // Neither key checks the range itself: refresh disables them at the first and last page and
    // while the model is busy.
    previous_ = new NavKey(
        false, [this] { model_.go(model_.cur.get() - 1); }, this);
    next_ = new NavKey(
        true, [this] { model_.go(model_.cur.get() + 1); }, this);
    navText_ = PaneText::label(this, 13, QFont::Normal, Kel::colorFromHex(0xFF444444));
    navText_->setObjectName(QStringLiteral("navText"));
    navText_->setAlignment(Qt::AlignCenter);
    // A minimum width keeps the two keys from shifting as short page texts change.
    navText_->setMinimumWidth(150);
    navText_->setContentsMargins(12, 0, 12, 0);
    nav->addWidget(previous_);
    nav->addWidget(navText_);
    nav->addWidget(next_);
    nav->addStretch();
    column->addLayout(nav);

    strip_ = new QScrollArea(this);
    strip_->setFixedHeight(112);
    strip_->setFrameShape(QFrame::NoFrame);
    // Lets the row grow to the view when there are few pages, which gives cellStart room to centre
    // them. With many pages the row's minimum width wins and the strip scrolls.
    strip_->setWidgetResizable(true);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip_->viewport()->setAutoFillBackground(false);
    row_ = new ThumbRow([this] { updateVisible(); });
    row_->setAutoFillBackground(false);
    row_->setFixedHeight(cellTop + cellHeight);
    strip_->setWidget(row_);
    QObject::connect(strip_->horizontalScrollBar(), &QScrollBar::valueChanged, this,
                     [this] { updateVisible(); });
    // centreCurrent holds its target to the bar's range at that moment, so a new range can make
    // the result wrong. Forgetting `centred_` forces it to be worked out again, which also brings
    // a strip scrolled elsewhere back to the current page.
    QObject::connect(strip_->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        centred_ = -1;
        centreCurrent();
        updateVisible();
    });
    column->addSpacing(10);
    column->addWidget(strip_);

    hint_ = PaneText::label(this, 12, QFont::Normal, Kel::muted(), true);
    hint_->setAlignment(Qt::AlignCenter);
    column->addSpacing(6);
    column->addWidget(hint_);
    // Comes last because refresh writes to every label and key made above.
    refresh();
}

void PreviewPane::toggle(std::int64_t page) {
    model_.togglePage(page);
}

// Lays the row out for a new number of pages. The same number keeps the cells, so ordinary
// refreshes don't destroy widgets.
void PreviewPane::rebuildCells(std::int64_t count) {
    if (count == count_)
        return;
    for (auto& [page, cell] : cells_)
        delete cell;
    cells_.clear();
    count_ = count;
    // The limit is applied in 64 bits, before the cast to int. At 200,000 cells the row is
    // 12,400,000 pixels wide, within Qt's bound.
    row_->setMinimumWidth(static_cast<int>(std::min<std::int64_t>(count, maxCells)) * cellWidth);
    // Emptied so that updateVisible sees the pages in view as new and requests them, even if their
    // numbers are the same as before.
    model_.visible.clear();
    centred_ = -1;
}

ThumbCell* PreviewPane::cell(std::int64_t page) const {
    const auto found = cells_.find(page);
    return found == cells_.end() ? nullptr : found->second;
}

// Ten pages fill 620 pixels; in a row of 700 they begin at (700 - 620) / 2 = 40, so page 3 starts
// at 40 + 186 = 226. Right to left, cellLeft turns that into 700 - 226 - 62 = 412. A row narrower
// than its cells starts at 0.
int PreviewPane::cellStart(std::int64_t page) const {
    const int content = static_cast<int>(std::min<std::int64_t>(count_, maxCells)) * cellWidth;
    return std::max(0, (row_->width() - content) / 2) + static_cast<int>(page) * cellWidth;
}

int PreviewPane::cellLeft(std::int64_t page) const {
    const int start = cellStart(page);
    return row_->isRightToLeft() ? row_->width() - start - cellWidth : start;
}

std::pair<std::int64_t, std::int64_t> PreviewPane::pagesInView() const {
    if (count_ <= 0)
        return {0, -1};
    // The view in the row, counted from the row's start (its right edge right to left).
    const QPoint at = row_->mapFrom(strip_->viewport(), QPoint(0, 0));
    const int width = strip_->viewport()->width();
    int left = row_->isRightToLeft() ? row_->width() - at.x() - width : at.x();
    // From here on positions count from the first cell, not from the row's edge. `left` is
    // negative when centred cells leave space before them, which the max with 0 below absorbs.
    left -= cellStart(0);
    const int right = left + width;
    // The cells that overlap [left, right): floor for the first, the one before ceil for the last.
    const auto floorDiv = [](int a) { return static_cast<std::int64_t>(std::floor(a / double(cellWidth))); };
    // With `left` = 100 and `right` = 400, the first is floor(1.6) = 1 and the last is 7 - 1 = 6,
    // whose cell starts at 372. If `right` were exactly 372, the last would be 5, since page 6
    // would not show a single pixel.
    const std::int64_t first = std::max<std::int64_t>(0, floorDiv(left));
    const std::int64_t last = std::min<std::int64_t>(count_ - 1, -floorDiv(-right) - 1);
    return {first, last};
}

void PreviewPane::refresh() {
    const std::int64_t n = model_.pages.get().count();
    PaneText::setText(title_, L10n::t("file.title"));
    name_->setText(name_->fontMetrics().elidedText(q(model_.pick().name), Qt::ElideMiddle,
                                                   std::max(40, name_->width())));
    PaneText::setText(info_, PrintFileTexts::infoLine(model_));
    PaneText::setText(navText_, PrintFileTexts::navText(model_));
    // With no pages n - 1 is -1, so both keys are off when the current page is 0.
    previous_->setEnabled(model_.cur.get() >= 1 && !model_.busy.get());
    next_->setEnabled(model_.cur.get() < n - 1 && !model_.busy.get());
    PaneText::setText(hint_, L10n::t("file.preview.hint"));
    const auto shrunk = PrintFileTexts::shrinkNote(model_);
    shrinkNote_->setVisible(shrunk.has_value());
    PaneText::setText(shrinkNote_, shrunk.value_or(""));
    // Must come before centreCurrent and updateVisible, which take the number of pages from
    // `count_`.
    rebuildCells(n);
    for (auto& [page, cell] : cells_)
        cell->refresh();
    strip_->setEnabled(!model_.busy.get());
    // The effect is made once, owned by the row and reused, so the cast below meets the type set
    // here.
    if (!row_->graphicsEffect())
        row_->setGraphicsEffect(new QGraphicsOpacityEffect(row_));
    static_cast<QGraphicsOpacityEffect*>(row_->graphicsEffect())->setOpacity(model_.busy.get() ? 0.4 : 1.0);
    stage_->refresh();
    centreCurrent();
    updateVisible();
}

void PreviewPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Shortened again from the full name, as the label's own text may already have lost its
    // middle.
    name_->setText(name_->fontMetrics().elidedText(q(model_.pick().name), Qt::ElideMiddle,
                                                   std::max(40, name_->width())));
    updateVisible();
}

void PreviewPane::centreCurrent() {
    const std::int64_t cur = model_.cur.get();
    if (cur == centred_ || cur < 0 || cur >= count_)
        return;
    // Each page is centred once, so later refreshes don't undo the user's scrolling. For page 20
    // in a view 600 wide, with the cells starting at 0, the target is 1240 + 31 - 300 = 971, held
    // to the bar's range.
    centred_ = cur;
    QScrollBar* bar = strip_->horizontalScrollBar();
    // The scroll bar counts from the row's start in either direction.
    const int target = std::clamp(cellStart(cur) + cellWidth / 2 - strip_->viewport()->width() / 2,
                                  bar->minimum(), bar->maximum());
    if (!isVisible() || target == bar->value()) {
        bar->setValue(target);
        return;
    }
    // The strip glides to the new page (an ease-out of 0.15 s), only while it is on screen.
    auto* glide = new QPropertyAnimation(bar, "value", bar);
    glide->setDuration(150);
    glide->setEasingCurve(QEasingCurve::OutCubic);
    // No start value is set, so the glide begins at the bar's present value. Each step changes the
    // bar and so runs updateVisible, which builds cells along the way.
    glide->setEndValue(target);
    glide->start(QAbstractAnimation::DeleteWhenStopped);
}

void PreviewPane::updateVisible() {
    // `count_` is -1 until the first rebuildCells, so scroll and resize callbacks during
    // construction stop here.
    if (count_ < 0)
        return;
    const auto [first, last] = pagesInView();
    // The cells in view and one on either side exist; the others go.
    const std::int64_t from = std::max<std::int64_t>(0, first - 1);
    // With pages 4 to 9 of 50 in view, cells 3 to 10 exist. The spare ones make small scrolls
    // smooth but are not reported to the model.
    const std::int64_t to = std::min<std::int64_t>(count_ - 1, last + 1);
    // An empty view (last < first) drops every cell. The explicit test is needed because the added
    // margin can make `from` and `to` look like a valid range.
    for (auto it = cells_.begin(); it != cells_.end();) {
        if (it->first < from || it->first > to || last < first) {
            delete it->second;
            it = cells_.erase(it);
        } else {
            ++it;
        }
    }
    for (std::int64_t page = from; page <= to && first <= last; ++page) {
        // The reference points into the map, so a missing page is entered as null and filled in
        // place.
        ThumbCell*& cell = cells_[page];
        if (!cell) {
            cell = new ThumbCell(
                model_, page, [this](std::int64_t p) { toggle(p); }, row_);
            cell->refresh();
            // A child added to a parent already on screen stays hidden until it is shown.
            cell->show();
        }
        // Cells that already existed are moved too, since the row's width or direction may have
        // changed.
        cell->move(cellLeft(page), cellTop);
    }
    std::set<std::int64_t> seen;
    for (std::int64_t page = first; page <= last; ++page)
        seen.insert(page);
    // Scrolling within the same cells changes nothing, so it makes no request.
    if (seen == model_.visible)
        return;
    // Compared before the old set is replaced. Pages that only left the view need no new pictures,
    // so they cause no request.
    const bool added =
        std::any_of(seen.begin(), seen.end(), [&](auto page) { return !model_.visible.contains(page); });
    model_.visible = std::move(seen);
    if (added)
        model_.request();
}

} // namespace vantrel
