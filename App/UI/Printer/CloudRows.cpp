/*
 * Shows the cloud facts of the chosen printer as a list of rows, and draws the picker's row for a
 * cloud printer with its chip. CloudRows starts its check loop when it is shown and stops it when
 * hidden. The loop, the directory's revision and the board record all lead to refresh, which works
 * out the lines again and rebuilds the widgets only if they changed. CloudRow works differently:
 * factsOf gathers its facts once, and the row paints those until it is replaced.
 */
#include "Printer/CloudRows.h"

#include "Driver/PrintersFace.h"
#include "Kit/Icons.h"
#include "Kit/Kel.h"
#include "Kit/KitFont.h"
#include "Kit/Pill.h"
#include "Printer/PrinterKit.h"
#include "Remote/RemoteBook.h"
#include "Text/Bidi.h"
#include "Text/L10n.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

const QColor screenInk = Kel::colorFromHex(0xFF2A2A2A);
const QColor chosenFill = Kel::colorFromHex(0xFFF6ECF6);
const QColor tileFill = Kel::colorFromHex(0xFFEFE6F0);
// A printer on the 24-unit grid: paper tray above, body, sheet below.
constexpr const char* printerPath =
    "M7 9V3h10v6 M7 17H4.5A1.5 1.5 0 0 1 3 15.5V10.5A1.5 1.5 0 0 1 4.5 9h15A1.5 1.5 0 0 1 "
    "21 10.5v5a1.5 1.5 0 0 1-1.5 1.5H17 M7 14h10v7H7z";
constexpr const char* crossPath = "M6 6L18 18M18 6L6 18";

} // namespace

// The label keeps its natural width while the value takes the rest and wraps, so a long value
// makes the row taller than its minimum of 40. The caller's layout takes the returned box.
QWidget* CloudRows::makeLine(const CloudRowsModel::Line& line, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* label = plainLabel(q(line.label), 12.5, QFont::Normal, Kel::muted(), box);
    // A value of Latin names only ("KEL Cloud · Frankfurt · 38 ms") still reads right to left in a
    // right-to-left language: the label takes its direction from its text.
    const std::string shown =
        L10n::rightToLeft() ? std::string(Bidi::rightToLeftMark) + line.value : line.value;
    auto* value = plainLabel(q(shown), 12.5, QFont::DemiBold, Kel::colorFromHex(line.color), box);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setWordWrap(true);
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addWidget(value, 1);
    auto* holder = new QWidget(box);
    holder->setLayout(row);
    holder->setMinimumHeight(40);
    column->addWidget(holder);
    if (!line.last)
        column->addWidget(divider(box));
    return box;
}

namespace {

class CrossButton : public QAbstractButton {
public:
    explicit CrossButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        const QString text = q(L10n::t("remote.mine.forget"));
        // Qt shows a tooltip that looks like markup as rich text, so the text is escaped here. The
        // accessible name is read as plain text and stays as it is.
        setToolTip(text.toHtmlEscaped());
        setAccessibleName(text);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The 9 pixel cross is centred in the 28 pixel button: (28 - 9) / 2 = 9.5. The larger
        // button gives the pointer more to hit.
        paintStrokedIcon(p, QRectF(9.5, 9.5, 9, 9), crossPath, Kel::muted(), 1.8, true);
    }
};

class PrinterTile : public QWidget {
public:
    PrinterTile(bool current, QWidget* parent) : QWidget(parent), current_(current) { setFixedSize(34, 34); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(0, 0, 34, 34), 10, 10);
        p.fillPath(tile, current_ ? Kel::purple() : tileFill);
        // Centred in the tile in the same way: (34 - 15) / 2 = 9.5.
        paintStrokedIcon(p, QRectF(9.5, 9.5, 15, 15), printerPath, current_ ? QColor(Qt::white) : Kel::deep(),
                         1.6, false);
    }

private:
    bool current_;
};

} // namespace

// ---- CloudRows ----

CloudRows::Hooks CloudRows::driverHooks(PrintersFace printers) {
    Hooks hooks;
    hooks.source.bySerial = [](const std::string& serial) { return RemoteBook::bySerial(serial); };
    // The lambdas hold this shared pointer, so the RemoteLooks object lives at least as long as
    // the hooks that use it. The other hooks carry their own copy of printers for the same reason.
    const std::shared_ptr<RemoteLooks> remote = printers.remote();
    hooks.source.last = [remote](const std::string& id) { return remote->last(id); };
    hooks.source.link = [remote](const std::string& id) { return remote->link(id); };
    hooks.source.check = [remote](const RemotePrinter& printer) { return remote->check(printer, 1); };
    hooks.source.spawn = [printers](std::function<void()> fn) { return printers.spawn(std::move(fn)); };
    hooks.chosen = [printers] { return printers.chosenSerial(); };
    return hooks;
}

// The other constructor runs to its end first, so the layout and the loop exist before either of
// these connections can call refresh.
CloudRows::CloudRows(PrintersFace printers, QWidget* parent) : CloudRows(driverHooks(printers), parent) {
    listen_.push_back(printers.dirRevObservable().connect([this](std::int64_t) { refresh(); }));
    listen_.push_back(
        printers.boardObservable().connect([this](const std::optional<BoardInfo>&) { refresh(); }));
}

CloudRows::CloudRows(Hooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
    // A caller may leave the clock out, but refresh and the loop both need one, so it is settled
    // before the loop is made.
    if (!hooks_.clock)
        hooks_.clock = Clock::current();
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // The loop has to exist before the refresh below, which asks it for its state. It is only
    // created here; showEvent starts it, so rows that were never shown run no checks.
    loop_ =
        std::make_unique<CloudRowsModel::CloudCheckLoop>(hooks_.source, hooks_.clock, [this] { refresh(); });
    refresh();
}

CloudRows::~CloudRows() {
    // The loop's callback calls refresh on this object, so the loop goes first, while the layout
    // and the lines are still there.
    loop_.reset();
}

// Brings the rows in line with the chosen printer. It is also the loop's callback, so it can be
// entered again from the start() call below.
void CloudRows::refresh() {
    const std::string chosen = hooks_.chosen ? hooks_.chosen() : std::string();
    // Only a running loop is moved to the new printer; a hidden list waits for showEvent. In the
    // nested call serial() must already equal the chosen serial, or the start would repeat without
    // end.
    if (loop_->running() && chosen != loop_->serial())
        loop_->start(chosen); // a new chosen printer: its own loop (this calls back here)
    // The loop's result is passed on only if it belongs to the chosen printer, so a check of the
    // previous one never appears under the new one. Otherwise the lines are made without a check.
    auto next = CloudRowsModel::lines(chosen, loop_->serial() == chosen ? loop_->check() : std::nullopt,
                                      hooks_.source, hooks_.clock->wallMs());
    // Equal lines keep their widgets, which spares a new layout at each callback. An empty layout
    // goes on to rebuild even when both lists are equal.
    if (next == lines_ && layout_->count() > 0)
        return;
    lines_ = std::move(next);
    rebuild();
}

void CloudRows::rebuild() {
    ++rebuilds_;
    // takeAt gives up ownership of the item, so it is deleted here. Its widget is a child of this
    // one and is deleted later, from the event loop, so that an event still being handled does not
    // lose it.
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    for (const auto& line : lines_)
        layout_->addWidget(makeLine(line, this));
}

void CloudRows::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The serial is read again at each showing, so a printer chosen while the list was hidden is
    // picked up here.
    loop_->start(hooks_.chosen ? hooks_.chosen() : std::string());
}

void CloudRows::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    loop_->stop();
}

// ---- the chip and the picker row ----

CloudChip::CloudChip(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// From left to right the width is 7 of padding, a glyph of 13, a gap of 4, the text rounded up and
// 8 of padding. A text 58.2 wide gives 7 + 13 + 4 + 59 + 8 = 91. paintEvent uses the same numbers,
// so the two must change together.
QSize CloudChip::sizeHint() const {
    const QFontMetricsF metrics(KitFont::font(11, QFont::DemiBold));
    const int width = 7 + 13 + 4 + static_cast<int>(std::ceil(metrics.horizontalAdvance("KEL Cloud"))) + 8;
    return {width, static_cast<int>(std::ceil(std::max(13.0, metrics.height()))) + 4};
}

void CloudChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    QColor wash = Kel::deep();
    wash.setAlpha(30);
    p.fillPath(shape, wash);
    // A painter's coordinates are not mirrored with the layout, so both places are worked out by
    // hand. In a chip 91 wide the glyph starts at 7 and the text at 24; right to left, the glyph
    // starts at 71 and the text runs from 8 to 67, which keeps the gap of 4.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const double glyphX = rtl ? width() - 7 - 13 : 7;
    paintCloudGlyph(p, QPointF(glyphX, (height() - 13) / 2.0), 13, Kel::deep(), false);
    p.setFont(KitFont::font(11, QFont::DemiBold));
    p.setPen(Kel::deep());
    const QRectF text = rtl ? QRectF(8, 0, width() - 8 - 7 - 13 - 4, height())
                            : QRectF(7 + 13 + 4, 0, width() - 7 - 13 - 4 - 8, height());
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeading, "KEL Cloud");
}

// Reads the last known look once and derives both the title and the standing from it, so the two
// agree. The standing is measured against the clock at this moment and does not age in the
// finished row.
CloudRow::Facts CloudRow::factsOf(PrintersFace printers, const RemotePrinter& printer, bool current) {
    const auto last = printers.remote()->last(printer.id);
    Facts f;
    // rowTitle gets the directory's lookup as a function, so it can ask for a name by serial and
    // record without knowing the directory.
    f.title = CloudRowsModel::rowTitle(
        printer, last, [printers](const std::string& serial, const std::optional<BoardInfo>& record) {
            return printers.directory().nameOf(serial, record);
        });
    f.serial = printer.serial;
    f.standing = CloudRowsModel::standing(printer, last, Clock::current()->wallMs());
    f.current = current;
    return f;
}

// Lays out the tile, the title with the serial, the chip with the standing, the mark for the
// printer in use and the forget button. Both callbacks may be empty; they are tested before each
// call.
CloudRow::CloudRow(Facts facts, std::function<void()> onForget, std::function<void()> onClick,
                   QWidget* parent)
    : QWidget(parent), facts_(std::move(facts)), onClick_(std::move(onClick)) {
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 9, 10, 9); // 8 around the row, 1 around its background
    row->setSpacing(0);
    row->addWidget(new PrinterTile(facts_.current, this), 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    column->setContentsMargins(0, 0, 0, 0);
    auto* titleLine = new QHBoxLayout();
    titleLine->setSpacing(0);
    titleLine->addWidget(plainLabel(q(Bidi::isolate(facts_.title)), 13.5, QFont::DemiBold, screenInk, this));
    // Three spaces of the serial's font, on the side the reading direction puts between them.
    titleLine->addSpacing(static_cast<int>(
        std::ceil(QFontMetricsF(KitFont::font(11.5)).horizontalAdvance(QStringLiteral("   ")))));
    titleLine->addWidget(plainLabel(q(facts_.serial), 11.5, QFont::Normal, Kel::muted(), this));
    titleLine->addStretch(1);
    column->addLayout(titleLine);
    auto* detail = new QHBoxLayout();
    detail->setSpacing(0);
    detail->addWidget(new CloudChip(this));
    detail->addSpacing(10);
    detail->addWidget(plainLabel(q(facts_.standing.text), 11.5, QFont::Normal,
                                 Kel::colorFromHex(facts_.standing.color), this));
    detail->addStretch(1);
    column->addLayout(detail);
    row->addSpacing(12);
    row->addLayout(column, 1);
    if (facts_.current) {
        row->addSpacing(12);
        row->addWidget(new Pill(q(L10n::t("printer.inuse")), Kel::good(), this), 0, Qt::AlignVCenter);
    }
    row->addSpacing(8);
    // The button takes its own left clicks, so forgetting a printer does not also run the row's
    // onClick.
    auto* forget = new CrossButton(this);
    QObject::connect(forget, &QAbstractButton::clicked, this, [action = std::move(onForget)] {
        if (action)
            action();
    });
    forget_ = forget;
    row->addWidget(forget, 0, Qt::AlignVCenter);
}

void CloudRow::paintEvent(QPaintEvent*) {
    if (!facts_.current)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Leaves 1 pixel free above and below, the 1 that the layout's margin of 9 sets aside for it.
    // Neighbouring backgrounds therefore do not touch.
    shape.addRoundedRect(QRectF(rect()).adjusted(0, 1, 0, -1), 9, 9);
    p.fillPath(shape, chosenFill);
}

// The row acts on release, and only inside its bounds, so a press can be called off by dragging
// away before letting go.
void CloudRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_)
        onClick_();
}

} // namespace vantrel
