/*
 * Shows a LiveLog as a scrolling list on a white rounded card. LiveLogModel mirrors the log's
 * lines as QStrings and turns each `changed` call into row removals and insertions. LiveLogView
 * owns the log, starts it when shown, stops it when hidden, and scrolls to the newest line after
 * each change of rows.
 */
#include "Screens/LiveLogView.h"

#include "Kit/Kel.h"
#include "Kit/KitFont.h"
#include "Text/L10n.h"

#include <QFontMetrics>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace vantrel {

// --- LiveLogModel ---

LiveLogModel::LiveLogModel(LiveLog& source, const QFont& font, QObject* parent)
    : QAbstractListModel(parent), source_(source), font_(font),
      rowHeight_(static_cast<int>(std::ceil(QFontMetricsF(font).height()))) {
    // Takes over the log's single `changed` callback, so a log can feed one model at a time. Lines
    // it already holds are loaded by the call below, as no change will report them.
    source_.changed = [this](std::size_t dropped, std::size_t added) { apply(dropped, added); };
    apply(0, source_.lines().size());
}

int LiveLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant LiveLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return rows_[static_cast<std::size_t>(index.row())];
    case Qt::SizeHintRole:
        // Every row claims the width of the widest line seen so far, because the list uses one
        // size for all rows. The width doesn't shrink when that line is trimmed.
        return QSize(widest_, rowHeight_);
    case Qt::ForegroundRole:
        return Kel::ink2();
    case Qt::FontRole:
        return font_;
    default:
        return {};
    }
}

// `source_` has already changed when this runs, so the removal comes first and the new rows are
// then read from its end. With 5000 rows, 1000 dropped and 3 added, rows 0 to 999 go and 4000 to
// 4002 are inserted.
void LiveLogModel::apply(std::size_t dropped, std::size_t added) {
    dropped = std::min(dropped, rows_.size());
    if (dropped > 0) {
        beginRemoveRows({}, 0, static_cast<int>(dropped) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(dropped));
        endRemoveRows();
    }
    const auto& lines = source_.lines();
    added = std::min(added, lines.size());
    if (added == 0)
        return;
    const QFontMetrics metrics(font_);
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(added) - 1);
    for (std::size_t i = lines.size() - added; i < lines.size(); ++i) {
        QString row = QString::fromUtf8(lines[i].data(), static_cast<qsizetype>(lines[i].size()));
        widest_ = std::max(widest_, metrics.horizontalAdvance(row) + 2);
        rows_.push_back(std::move(row));
    }
    endInsertRows();
}

// --- LiveLogView ---

namespace {

// Space between the card's edge and the lines.
constexpr int inset = 8;

// The list with room around its lines inside the card.
class LineList : public QListView {
public:
    explicit LineList(QWidget* parent) : QListView(parent) {
        // setViewportMargins() is protected, hence the subclass. The other 4 pixels of the inset
        // are the margins of the box around the list.
        setViewportMargins(inset - 4, inset - 4, inset - 4, inset - 4);
    }
};

} // namespace

QFont LiveLogView::lineFont() {
    QFont font;
    QStringList families{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono")};
    // The language's own families come last, for characters the monospaced ones lack.
    families += KitFont::families(L10n::shared().code());
    font.setFamilies(families);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(11);
    return font;
}

LiveLogView::LiveLogView(AppLog& log, QWidget* parent, LiveLog::Hooks hooks)
    : QWidget(parent), log_(std::make_unique<LiveLog>(log, std::move(hooks))) {
    // Log lines read left to right whatever the language.
    setLayoutDirection(Qt::LeftToRight);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(4, 4, 4, 4);
    list_ = new LineList(this);
    model_ = new LiveLogModel(*log_, lineFont(), list_);
    list_->setModel(model_);
    // Spares the list from measuring up to 5000 rows; it relies on the shared size the model
    // gives.
    list_->setUniformItemSizes(true);
    list_->setFont(lineFont());
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setTextElideMode(Qt::ElideNone);
    list_->setWordWrap(false);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Neither the list nor its viewport fills its background, so the card painted behind them
    // shows through.
    list_->setAutoFillBackground(false);
    list_->viewport()->setAutoFillBackground(false);
    QPalette palette = list_->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Kel::ink2());
    list_->setPalette(palette);
    box->addWidget(list_);
    // Connected after setModel(), so the list handles the change itself before followEnd()
    // scrolls: Qt calls slots in the order they were connected.
    QObject::connect(model_, &QAbstractItemModel::rowsInserted, list_, [this] { followEnd(); });
    QObject::connect(model_, &QAbstractItemModel::rowsRemoved, list_, [this] { followEnd(); });
}

LiveLogView::~LiveLogView() {
    // The listener goes before the widgets it feeds.
    log_->stop();
    log_->changed = nullptr;
}

void LiveLogView::followEnd() {
    const int count = model_->rowCount();
    if (count < 1)
        return;
    list_->scrollTo(model_->index(count - 1), QAbstractItemView::PositionAtBottom);
    // Undoes any sideways scroll, so the starts of the lines are in view.
    list_->horizontalScrollBar()->setValue(list_->horizontalScrollBar()->minimum());
}

void LiveLogView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Does nothing while the log is listening; after a hide it reads the file again, which picks
    // up lines logged meanwhile.
    log_->start();
}

void LiveLogView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    log_->stop();
}

void LiveLogView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, a pen 1 wide covers whole pixels: the left edge at 0.5 fills 0 to 1.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(Kel::line(), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(card, 12, 12);
}

} // namespace vantrel
