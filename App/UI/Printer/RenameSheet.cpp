/*
 * Shows a dialog that edits one printer's name and sends it to the printer, and draws two round
 * icon buttons. Typing ends in redraw(), which works out every text, colour and enabled state
 * afresh from the facts, the field, busy_ and error_. save() hands the request to a spawned task,
 * whose result or exception is posted back to the main actor and ends in finish(). A refused or
 * failed save leaves the sheet open with its error, while success closes it. While busy_ is set
 * the sheet cannot be closed.
 */
#include "Printer/RenameSheet.h"

#include "Driver/PrintersFace.h"
#include "Kit/Icons.h"
#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/KitFont.h"
#include "Kit/Relabel.h"
#include "Printer/ForgetButton.h"
#include "Runtime/MainActor.h"
#include "Text/L10n.h"
#include "Vtl/VtlClient.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vantrel {

namespace {

constexpr const char* pencilPath = "M4 20l1-4L16 5l3 3L8 19z M14 7l3 3";
constexpr const char* crossPath = "M6 6L18 18M18 6L6 18";

QLabel* plainLabel(double size, QFont::Weight weight, const QColor& color, QWidget* parent, bool wrap) {
    auto* label = new QLabel(parent);
    // Printer names and messages are shown literally, so a name such as <b>Lab</b> is not taken as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(KitFont::font(size, weight));
    label->setWordWrap(wrap);
    Kel::setTextColor(label, color);
    return label;
}

// The language's own casing rules apply and the length can change: Turkish turns i into a dotted
// capital, and the German sharp s becomes SS.
std::string upperInLocale(const std::string& text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    s.toUpper(icu::Locale(L10n::locale().c_str()));
    std::string out;
    s.toUTF8String(out);
    return out;
}

// The white rounded box behind the field, outlined in purple, or red when the name is refused.
class FieldFrame : public QWidget {
public:
    explicit FieldFrame(QWidget* parent) : QWidget(parent) {}
    void setBad(bool bad) {
        // redraw() calls this on each pass, so a repaint is asked for only when the outline colour
        // changes.
        if (bad_ != bad) {
            bad_ = bad;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The inset of 0.6 is half the 1.2 pen, so the outline's outer edge meets the widget's
        // edge and is not clipped.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6), 8, 8);
        p.fillPath(shape, Qt::white);
        p.setPen(QPen(bad_ ? Kel::bad() : Kel::purple(), 1.2));
        p.drawPath(shape);
    }

private:
    bool bad_ = false;
};

} // namespace

// The two lookups hold their own copy of the driver face, because they are called long after this
// function returns.
RenameSheetModel::Facts RenameSheet::factsFor(PrintersFace printers, std::string serial,
                                              std::optional<BoardInfo> board, bool onCable) {
    RenameSheetModel::Facts facts;
    facts.serial = std::move(serial);
    facts.board = std::move(board);
    facts.onCable = onCable;
    // The book's name is looked up only when there is no board record; a printer missing from the
    // book leaves bookName as it was.
    if (!facts.board) {
        if (const auto known = printers.book().known(facts.serial))
            facts.bookName = known->displayName(facts.serial);
    }
    facts.sameName = [printers](const std::string& name, const std::string& except) {
        return printers.directory().sameName(name, except);
    };
    facts.nameOf = [printers](const std::string& other) {
        return printers.directory().nameOf(other, std::nullopt);
    };
    return facts;
}

// Fills only the hooks left empty, so a caller can replace the sending, the spawning or both.
RenameSheet::Hooks RenameSheet::driverHooks(PrintersFace printers, Hooks hooks) {
    if (!hooks.set) {
        hooks.set = [printers](const std::string& printer, const std::string& name) {
            return printers.setOnPrinter(printer, [name](VtlClient& client) { return client.setName(name); });
        };
    }
    if (!hooks.spawn)
        hooks.spawn = [printers](std::function<void()> fn) { printers.spawn(std::move(fn)); };
    return hooks;
}

RenameSheet::RenameSheet(PrintersFace printers, std::string serial, std::optional<BoardInfo> board,
                         bool onCable, std::function<void()> onClose, QWidget* parent, Hooks hooks)
    : RenameSheet(factsFor(printers, std::move(serial), std::move(board), onCable), std::move(onClose),
                  driverHooks(printers, std::move(hooks)), parent) {}

RenameSheet::RenameSheet(RenameSheetModel::Facts facts, std::function<void()> onClose, Hooks hooks,
                         QWidget* parent)
    : QDialog(parent), facts_(std::move(facts)), onClose_(std::move(onClose)), hooks_(std::move(hooks)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(q(L10n::t("printer.rename")));
    setAttribute(Qt::WA_StyledBackground, false);
    setFixedWidth(440);
    setLayoutDirection(L10n::rightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(0);
    auto* title = plainLabel(18, QFont::DemiBold, Kel::deep(), this, false);
    title->setText(q(L10n::t("printer.rename")));
    column->addWidget(title);
    column->addSpacing(2);
    subtitle_ = plainLabel(12.5, QFont::Normal, Kel::muted(), this, false);
    column->addWidget(subtitle_);
    column->addSpacing(16);
    auto* label = plainLabel(11, QFont::DemiBold, Kel::factLabel(), this, false);
    label->setText(q(upperInLocale(L10n::t("printer.rename.label"))));
    column->addWidget(label);
    column->addSpacing(6);

    auto* frame = new FieldFrame(this);
    fieldFrame_ = frame;
    auto* inside = new QHBoxLayout(frame);
    inside->setContentsMargins(10, 8, 10, 8);
    field_ = new QLineEdit(frame);
    field_->setFrame(false);
    field_->setFont(KitFont::font(15));
    field_->setStyleSheet("QLineEdit { background: transparent; color: #1A1A1A; }");
    // Without a board record the field starts empty, even when the facts carry a bookName.
    field_->setText(q(facts_.board ? facts_.board->name : std::string()));
    inside->addWidget(field_);
    column->addWidget(frame);
    column->addSpacing(4);
    counter_ = plainLabel(12, QFont::Normal, Kel::muted(), this, false);
    // Qt mirrors AlignRight in a right-to-left layout, so the counter then sits at the left edge.
    counter_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    column->addWidget(counter_);
    column->addSpacing(6);
    hint_ = plainLabel(12.5, QFont::Normal, Kel::muted(), this, true);
    column->addWidget(hint_);
    wifi_ = plainLabel(12.5, QFont::Normal, Kel::muted(), this, true);
    wifi_->setText(q(L10n::t("printer.rename.wifi")));
    wifi_->setContentsMargins(0, 4, 0, 0);
    column->addWidget(wifi_);
    status_ = plainLabel(12.5, QFont::Normal, Kel::bad(), this, true);
    status_->setContentsMargins(0, 8, 0, 0);
    column->addWidget(status_);
    column->addSpacing(20);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    buttons->addStretch(1);
    cancel_ = new KelButton(
        q(L10n::t("common.cancel")), false, true, 100, [this] { reject(); }, this);
    save_ = new KelButton(
        q(L10n::t("printer.rename.save")), true, false, 100, [this] { save(); }, this);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    column->addLayout(buttons);

    // Connected after the field got its first text, so the starting name does not pass through
    // textChanged() and is not cut; the redraw() below draws the first state instead.
    QObject::connect(field_, &QLineEdit::textChanged, this, [this] { textChanged(); });
    QObject::connect(field_, &QLineEdit::returnPressed, this, [this] { save(); });
    redraw();
}

// Cuts the text to the grapheme limit. A cut calls setText, which re-enters here once with text
// that already fits, and that inner call does the redraw. setText also moves the cursor to the end
// and drops the undo history.
void RenameSheet::textChanged() {
    const std::string text = field_->text().toStdString();
    const std::string kept = RenameSheetModel::firstGraphemes(text, RenameSheetModel::fieldGraphemes);
    if (kept != text) {
        field_->setText(q(kept)); // comes back here with the kept text
        return;
    }
    redraw();
}

void RenameSheet::redraw() {
    view_ = RenameSheetModel::view(facts_, field_->text().toStdString(), busy_, error_);
    // The line starts with the printer's name: its paragraph takes the interface's direction.
    subtitle_->setText(q((L10n::rightToLeft() ? "\u200F" : "") + view_.subtitle));
    counter_->setText(q(view_.counter));
    Kel::setTextColor(counter_, view_.tooLong ? Kel::bad() : Kel::muted());
    hint_->setText(q(view_.hint));
    wifi_->setVisible(view_.wifiNote);
    status_->setText(q(view_.status));
    status_->setVisible(!view_.status.empty());
    if (!view_.status.empty())
        Kel::setTextColor(status_, Kel::colorFromHex(view_.statusColor));
    // The cast relies on the constructor having put a FieldFrame here; a different widget would be
    // undefined behaviour.
    static_cast<FieldFrame*>(fieldFrame_)->setBad(view_.fieldBad);
    save_->setText(q(view_.saveTitle));
    save_->setEnabled(view_.saveAllowed);
}

// Return in the field comes here even when the save button is disabled, so the view is worked out
// again and its verdict checked before anything is sent.
void RenameSheet::save() {
    view_ = RenameSheetModel::view(facts_, field_->text().toStdString(), busy_, error_);
    if (!view_.saveAllowed)
        return;
    busy_ = true;
    error_.reset();
    redraw();
    // The task gets copies and a guarded pointer, since the sheet may be gone before the printer
    // answers. What is sent is the cleaned name, not the raw field text.
    const std::string serial = facts_.serial;
    const std::string name = view_.cleaned;
    QPointer<RenameSheet> self(this);
    hooks_.spawn([set = hooks_.set, serial, name, self] {
        std::optional<VtlSetResult> result;
        std::exception_ptr error;
        // An exception is carried along as a value, so finish() receives either a result or an
        // error, never both.
        try {
            result = set(serial, name);
        } catch (...) {
            error = std::current_exception();
        }
        // Widgets may be touched only on the main thread, so the guarded pointer is tested there,
        // just before use.
        MainActor::tryPost([self, result, error] {
            if (self)
                self->finish(result, error);
        });
    });
}

// An answer can still be a refusal, which answerError turns into text; no result means the call
// threw. busy_ is cleared first because closeEvent() ignores closing while it is set.
void RenameSheet::finish(const std::optional<VtlSetResult>& result, std::exception_ptr error) {
    busy_ = false;
    if (result) {
        if (const auto text = RenameSheetModel::answerError(*result)) {
            error_ = *text;
        } else {
            redraw();
            closeWith(QDialog::Accepted);
            return;
        }
    } else {
        error_ = RenameSheetModel::failureError(error, facts_.serial);
    }
    redraw();
}

// The cancel button, the Escape key and the window's close button all end up here.
void RenameSheet::reject() {
    if (busy_)
        return; // a save runs: it ends by itself, and only its answer closes the sheet
    closeWith(QDialog::Rejected);
}

void RenameSheet::closeWith(int code) {
    // Set before the callback: if that calls close(), closeEvent() must let it through instead of
    // going to reject() and back here, running onClose_ again.
    closing_ = true;
    if (onClose_)
        onClose_(); // the screen closes the sheet (and may delete it later)
    // The callback may already have hidden the sheet, and then the code is not reported. It must
    // not delete the sheet on the spot, as this line still reads it.
    if (isVisible())
        QDialog::done(code);
}

void RenameSheet::closeEvent(QCloseEvent* event) {
    if (busy_) {
        event->ignore();
        return;
    }
    // A close from outside is turned into reject(), so that onClose_ runs for it too.
    if (!closing_) {
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}

void RenameSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
}

// ---- the round buttons ----

CircleSymbolButton::CircleSymbolButton(const char* path, double symbolSize, QWidget* parent)
    : QAbstractButton(parent), path_(path), symbolSize_(symbolSize) {
    // The painting and the hit test below count on this size, with the centre at 12, 12.
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
}

void CircleSymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = symbolSize_;
    // Centres the symbol: size 11 starts at 6.5, size 9 at 7.5.
    paintStrokedIcon(p, QRectF((24 - s) / 2, (24 - s) / 2, s, s), path_, Kel::purple(), 1.8, true);
    p.setPen(QPen(Kel::purple(), 1.1));
    p.setBrush(Qt::NoBrush);
    // Half of the 1.1 pen lies outside the ellipse, so the ring spans exactly 0 to 24.
    p.drawEllipse(QRectF(0.55, 0.55, 22.9, 22.9));
}

// Only the disc takes clicks: at 12, 0 the squared distance is 144 and counts, at 1, 1 it is 242
// and does not.
bool CircleSymbolButton::hitButton(const QPoint& pos) const {
    const QPointF d = QPointF(pos) - QPointF(12, 12);
    return d.x() * d.x() + d.y() * d.y() <= 12.0 * 12.0;
}

RenameButton::RenameButton(std::function<void()> action, QWidget* parent)
    : CircleSymbolButton(pencilPath, 11, parent) {
    relabel(this, [this] {
        const QString text = q(L10n::t("printer.rename"));
        // Qt may read a tooltip as rich text, hence the escaping; the accessible name is plain
        // text.
        setToolTip(text.toHtmlEscaped());
        setAccessibleName(text);
    });
    // The button keeps the action for its whole life; an empty one makes a click do nothing.
    QObject::connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

ForgetButton::ForgetButton(std::function<void()> action, QWidget* parent)
    : CircleSymbolButton(crossPath, 9, parent) {
    // The cross carries no text, so this name is what a screen reader has to announce.
    relabel(this, [this] { setAccessibleName(q(L10n::t("printer.forget"))); });
    QObject::connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

} // namespace vantrel
