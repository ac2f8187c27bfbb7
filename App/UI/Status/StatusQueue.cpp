/*
 * Shows the print queue as a header with a count, and a card that holds either a scrolling list of
 * rows or an empty state. QueueList::set is the entry point for new data: it refreshes the fixed
 * labels, picks the page to show, and builds the rows again when the lines, the overflow count or
 * the language differ from the last call. Each row cleans its texts once at construction and then
 * paints them itself, leaving the tag and Cancel button to a layout. The row's constructor,
 * textRect and paintEvent share the same margins and must change together.
 */
#include "Status/StatusQueue.h"

#include "Kit/Icons.h"
#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/KitFont.h"
#include "Kit/Pill.h"
#include "Status/StatusGeometry.h"
#include "Text/L10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <cmath>

namespace vantrel {

namespace {

// The longest text a row takes from a queue line, in UTF-16 units.
constexpr int maxChars = 400;

// A painted circle with a symbol on it, for the empty state.
class TraySymbol : public QWidget {
public:
    explicit TraySymbol(QWidget* parent) : QWidget(parent) { setFixedSize(46, 46); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Kel::tint());
        p.drawEllipse(QRectF(0, 0, 46, 46));
        // The 22-wide icon sits in the middle of the circle: 12 + 22 + 12 = 46.
        paintStrokedIcon(p, QRectF(12, 12, 22, 22), kTrayPath, Kel::colorFromHex(0xFFB3A6B6), 1.7, false);
    }
};

class ListSymbol : public QWidget {
public:
    explicit ListSymbol(QWidget* parent) : QWidget(parent) { setFixedSize(17, 17); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintStrokedIcon(p, QRectF(rect()), kListPath, Kel::purple(), 2, false);
    }
};

} // namespace

// Makes text from a job fit for one painted line. The bytes are limited before decoding, so a huge
// name costs little. A UTF-16 unit needs at most three bytes of UTF-8, so 1600 bytes hold more
// than 400 units, and a character split at the byte limit falls in the part that truncate drops.
QString plainLine(const std::string& text) {
    QString s = QString::fromUtf8(text.data(),
                                  static_cast<qsizetype>(std::min<std::size_t>(text.size(), 4 * maxChars)));
    if (s.size() > maxChars)
        s.truncate(maxChars);
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        const char16_t u = c.unicode();
        // Control characters and line separators become spaces, which keeps words apart: a line
        // feed between "a" and "b" gives "a b". Marks that embed, override or isolate text
        // direction are dropped, since they could reorder the rest of the line.
        if (u < 0x20 || (u >= 0x7F && u < 0xA0) || u == 0x2028 || u == 0x2029)
            out.append(QLatin1Char(' '));
        else if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            continue;
        else
            out.append(c);
    }
    return out;
}

// --- QueueHeader ---

QueueHeader::QueueHeader(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 16, 4, 8);
    row->setSpacing(8);
    row->addWidget(new ListSymbol(this));
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    Kel::setTextColor(title_, Kel::deep());
    row->addWidget(title_);
    badge_ = new QLabel(this);
    badge_->setTextFormat(Qt::PlainText);
    badge_->setAlignment(Qt::AlignCenter);
    // The radius of 9 is half the fixed height of 18 given in set(), which rounds the ends fully.
    badge_->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: white; border-radius: 9px; padding: 1px 7px; }")
            .arg(Kel::purple().name()));
    row->addWidget(badge_);
    row->addStretch(1);
}

// Fonts and texts are set on each call, so the header follows a language change without being
// rebuilt. A count below 1 hides the badge but keeps the title.
void QueueHeader::set(std::int64_t count) {
    title_->setFont(KitFont::font(14, QFont::DemiBold));
    title_->setText(QString::fromStdString(L10n::t("status.queue")));
    badge_->setFont(KitFont::font(11, QFont::Bold));
    badge_->setText(QString::number(count));
    badge_->setFixedHeight(18);
    badge_->setVisible(count >= 1);
}

// --- QueueRow ---

QueueRow::QueueRow(const QueueLine& line, std::function<void(const std::string&)> onCancel, QWidget* parent)
    : QWidget(parent), line_(line), who_(plainLine(line.who)), name_(plainLine(line.name)),
      pagesText_(QString::fromStdString(StatusGeometry::pagesLine(line.pages))) {
    auto* row = new QHBoxLayout(this);
    // Badge slot 38, the text column (its trailing 12 included) drawn by the row itself.
    row->setContentsMargins(12 + 38, 9, 12, 9);
    row->setSpacing(0);
    // The stretch takes the space where the text is painted and pushes the tag and button to the
    // trailing edge.
    row->addStretch(1);
    row->addSpacing(12);
    tag_ = new Pill(plainLine(line.tag), Kel::gray(), this);
    // The tag exists even when empty; hidden, it takes no width in the layout, and textRect leaves
    // it out too.
    tag_->setVisible(!line.tag.empty());
    row->addWidget(tag_, 0, Qt::AlignVCenter);
    if (line.cancelId) {
        // The click handler keeps its own copy of the id, as `line` belongs to the caller and may
        // be gone by then.
        const std::string id = *line.cancelId;
        // A job already being cancelled keeps its button, but disabled.
        cancel_ = new SmallButton(QString::fromStdString(L10n::t("job.cancel")), !line.canceling,
                                  [id, onCancel = std::move(onCancel)] {
                                      if (onCancel)
                                          onCancel(id);
                                  });
        cancel_->setParent(this);
        row->addSpacing(8);
        row->addWidget(cancel_, 0, Qt::AlignVCenter);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize QueueRow::sizeHint() const {
    const double first = QFontMetricsF(KitFont::font(13.5)).height();
    const double second = pagesText_.isEmpty() ? 0 : 1 + QFontMetricsF(KitFont::font(12)).height();
    const int text = static_cast<int>(std::ceil(first + second));
    int h = std::max({50, 9 + std::max(26, text) + 9, cancel_ ? 30 + 18 : 0});
    return {300, h};
}

QSize QueueRow::minimumSizeHint() const {
    return {120, sizeHint().height()};
}

QRectF QueueRow::textRect() const {
    // Between the badge slot and the tag (or the button), less 12 on the trailing side.
    double trailing = 12;
    if (tag_->isVisible())
        trailing += tag_->sizeHint().width();
    if (cancel_)
        trailing += 8 + cancel_->sizeHint().width();
    // Repeats the constructor's layout from the trailing edge: margin, tag, gap and button, then
    // the spacing before the tag. In a row 400 wide with a tag of 60 and a button of 70 this is 12
    // + 60 + 78 + 12 = 162, leaving 188 for the text.
    trailing += 12;
    const double lead = 12 + 38;
    const double w = std::max(0.0, width() - lead - trailing);
    QRectF r(lead, 0, w, height());
    // Mirrors the rectangle about the row's middle: one from 50 to 238 in a row of 400 moves to
    // 162.
    if (layoutDirection() == Qt::RightToLeft)
        r.moveLeft(width() - r.right());
    return r;
}

// Gives the first line as one string, measured in semibold throughout. paintEvent draws the
// separator and name in the regular weight, so the two may shorten the name at different points.
QString QueueRow::firstLine() const {
    const QFontMetricsF bold(KitFont::font(13.5, QFont::DemiBold));
    const double room = textRect().width();
    if (name_.isEmpty())
        return bold.elidedText(who_, Qt::ElideRight, room);
    return bold.elidedText(who_ + QStringLiteral("  \u2014  ") + name_, Qt::ElideRight, room);
}

QString QueueRow::secondLine() const {
    return pagesText_;
}

void QueueRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Half the pen's width, so the outline lies wholly inside the row.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(line_.mine ? Kel::colorFromHex(0xFFE3CFE2) : Kel::line(), 1));
    p.setBrush(line_.mine ? Kel::tint() : QColor(Qt::white));
    p.drawRoundedRect(box, 10, 10);

    // The place badge at the leading edge of its 38-wide slot.
    const QRectF badge(rtl ? width() - 12 - 26 : 12, (height() - 26) / 2.0, 26, 26);
    p.setPen(Qt::NoPen);
    p.setBrush(line_.mine ? Kel::purple() : Kel::colorFromHex(0xFFEFE9F0));
    p.drawEllipse(badge);
    p.setFont(KitFont::font(12, QFont::Bold));
    p.setPen(line_.mine ? QColor(Qt::white) : Kel::deep());
    p.drawText(badge, Qt::AlignCenter, QString::number(line_.n));

    // The text column: who (semibold) — name, then the pages.
    const QRectF text = textRect();
    const QFont regular = KitFont::font(13.5);
    const QFont bold = KitFont::font(13.5, QFont::DemiBold);
    const QFont small = KitFont::font(12);
    const double firstH = QFontMetricsF(regular).height();
    const double secondH = pagesText_.isEmpty() ? 0 : 1 + QFontMetricsF(small).height();
    // Centres the lines as one block: in a row 51 high with lines of 17 and 16 the text starts at
    // 9.
    double y = (height() - firstH - secondH) / 2;
    // Who first, then the separator and the name, each elided into what is left.
    const QFontMetricsF boldMetrics(bold);
    const QFontMetricsF regularMetrics(regular);
    const QString who = boldMetrics.elidedText(who_, Qt::ElideRight, text.width());
    const double whoW = boldMetrics.horizontalAdvance(who);
    // Places a piece by its distance from the leading edge. With the text between 162 and 350
    // right to left, a piece 20 wide at distance 40 starts at 290. The extra 1 keeps rounding from
    // clipping the last letter. `y` is captured by reference, so the pieces must be drawn before
    // it moves on to the second line.
    auto span = [&](double x, double w) {
        return rtl ? QRectF(text.right() - x - w, y, w + 1, firstH)
                   : QRectF(text.left() + x, y, w + 1, firstH);
    };
    p.setFont(bold);
    p.setPen(Kel::ink());
    p.drawText(span(0, whoW), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, who);
    if (!name_.isEmpty() && whoW < text.width()) {
        const QString sep = QStringLiteral("  \u2014  ");
        const double sepW = regularMetrics.horizontalAdvance(sep);
        p.setFont(regular);
        p.setPen(Kel::mutedRow());
        p.drawText(span(whoW, sepW), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, sep);
        // The sender has first claim on the width and the name gets the rest: of 188, a sender of
        // 80 and a separator of 24 leave 84.
        const double room = text.width() - whoW - sepW;
        if (room > 0) {
            const QString name = regularMetrics.elidedText(name_, Qt::ElideRight, room);
            p.setPen(Kel::ink());
            p.drawText(span(whoW + sepW, regularMetrics.horizontalAdvance(name)),
                       Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, name);
        }
    }
    if (!pagesText_.isEmpty()) {
        // The same 1 between the lines that secondH and sizeHint count.
        y += firstH + 1;
        p.setFont(small);
        p.setPen(Kel::muted());
        p.drawText(QRectF(text.left(), y, text.width(), QFontMetricsF(small).height()),
                   Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                   QFontMetricsF(small).elidedText(pagesText_, Qt::ElideRight, text.width()));
    }
}

// --- QueueList ---

QueueList::QueueList(std::function<void(const std::string&)> onCancel, QWidget* parent)
    : QWidget(parent), onCancel_(std::move(onCancel)) {
    // Shows one of two pages at a time, the list or the empty state. Its margins match the inset
    // of the card drawn in paintEvent.
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(1, 1, 1, 2);
    scroll_ = new QScrollArea(this);
    scroll_->setMinimumHeight(0);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    // The scroll area, its viewport and the content are all made see-through, or they would cover
    // the card painted behind them.
    QPalette clear = scroll_->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    scroll_->setPalette(clear);
    scroll_->viewport()->setPalette(clear);
    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it.
    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    content_->setPalette(clear);
    rowsLayout_ = new QVBoxLayout(content_);
    rowsLayout_->setContentsMargins(8, 8, 8, 8);
    rowsLayout_->setSpacing(6);
    more_ = new QLabel(content_);
    more_->setTextFormat(Qt::PlainText);
    Kel::setTextColor(more_, Kel::muted());
    more_->setContentsMargins(46, 2, 0, 8);
    rowsLayout_->addWidget(more_);
    // Keeps a short list at the top instead of spreading its rows over the height.
    rowsLayout_->addStretch(1);
    scroll_->setWidget(content_);
    stack_->addWidget(scroll_);

    emptyState_ = new QWidget(this);
    auto* column = new QVBoxLayout(emptyState_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addStretch(1);
    column->addWidget(new TraySymbol(emptyState_), 0, Qt::AlignHCenter);
    emptyText_ = new QLabel(emptyState_);
    emptyText_->setTextFormat(Qt::PlainText);
    emptyText_->setAlignment(Qt::AlignCenter);
    Kel::setTextColor(emptyText_, Kel::muted());
    column->addWidget(emptyText_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    stack_->addWidget(emptyState_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

bool QueueList::empty() const {
    return stack_->currentWidget() == emptyState_;
}

std::vector<QueueRow*> QueueList::rows() const {
    std::vector<QueueRow*> out;
    for (int i = 0; i < rowsLayout_->count(); ++i) {
        // The layout also holds the overflow label and the stretch. The stretch has no widget and
        // the cast turns that null into null, so both are passed over and the rows come out in
        // queue order.
        if (auto* row = dynamic_cast<QueueRow*>(rowsLayout_->itemAt(i)->widget()))
            out.push_back(row);
    }
    return out;
}

void QueueList::set(const std::vector<QueueLine>& queue, std::int64_t more) {
    emptyText_->setFont(KitFont::font(13));
    emptyText_->setText(QString::fromStdString(L10n::t("status.queue.empty")));
    more_->setFont(KitFont::font(12));
    more_->setText(QString::fromStdString(L10n::t("status.more", more)));
    more_->setVisible(more >= 1);
    // A queue with no lines but a count of further jobs still shows the list, with the overflow
    // label alone.
    const bool hasContent = !queue.empty() || more != 0;
    stack_->setCurrentWidget(hasContent ? static_cast<QWidget*>(scroll_) : emptyState_);
    // The rows are made again only when the lines changed (a language change relabels them too).
    const std::string code = L10n::shared().code();
    // Leaving early keeps the existing row widgets when nothing changed. The labels and the page
    // are already up to date by now, as they are set above on every call.
    if (queue == queue_ && more == moreCount_ && code == code_)
        return;
    code_ = code;
    queue_ = queue;
    moreCount_ = more;
    // rows() returns a separate vector, so taking rows out of the layout does not disturb this
    // loop.
    for (QueueRow* row : rows()) {
        rowsLayout_->removeWidget(row);
        delete row;
    }
    int at = 0;
    // Counting from 0 puts the rows in queue order ahead of the overflow label and the stretch,
    // which stay last.
    for (const auto& line : queue)
        rowsLayout_->insertWidget(at++, new QueueRow(line, onCancel_, content_));
    int first = 0;
    if (const auto shown = rows(); !shown.empty())
        first = shown.front()->sizeHint().height();
    else if (more >= 1)
        first = more_->sizeHint().height();
    const QMargins frame = stack_->contentsMargins();
    const QMargins inner = rowsLayout_->contentsMargins();
    // The height that shows one whole row with its margins: 1 + 2 + 8 + 8 and a row of 50 make 69.
    // Without rows the overflow label counts instead, and the empty state gives 0. updateGeometry
    // then tells the parent layout to ask for the sizes again.
    least_ = hasContent ? frame.top() + frame.bottom() + inner.top() + inner.bottom() + first : 0;
    updateGeometry();
}

void QueueList::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The space left at the bottom is for the shadow, which has to be painted first because the
    // card covers most of it.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -2);
    // A soft shadow one point down, then the white card and its outline.
    QColor shadow = Kel::deep();
    shadow.setAlphaF(0.06f);
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    // The card ends 2 above the widget's bottom; moving down 1.5 and growing by 0.5 brings the
    // shadow exactly to that edge.
    p.drawRoundedRect(box.translated(0, 1.5).adjusted(-0.5, 0, 0.5, 0.5), 12.5, 12.5);
    p.setBrush(Qt::white);
    p.drawRoundedRect(box, 12, 12);
    p.setPen(QPen(Kel::cardLine(), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 12, 12);
}

} // namespace vantrel
