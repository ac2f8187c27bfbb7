/*
 * Shows the chosen printer's page and turns clicks into calls on `ports_`. Data runs one way:
 * `refresh` takes fresh facts, `PrinterPage::view` turns them into a `PageView`, and the header
 * and body are drawn again only where that differs from `view_`. Changes from outside arrive
 * through the observers `forApp` connects and end in `refreshSoon`, which merges them. Risky
 * actions go through `ask` and run only once accepted. Ports and pieces may be unset, so each is
 * tested before its call. The constructor builds the widgets hidden or empty, and the first
 * `refresh` fills them.
 */
#include "Printer/PrinterScreen.h"

#include "Base/Ascii.h"
#include "Driver/PrintersFace.h"
#include "Kit/Kel.h"
#include "Kit/KitFont.h"
#include "Printer/CloudRows.h"
#include "Printer/FirmwareLine.h"
#include "Printer/ForgetButton.h"
#include "Printer/PrinterColors.h"
#include "Printer/PrinterKit.h"
#include "Printer/RenameSheet.h"
#include "Printer/SpecCard.h"
#include "Remote/RemoteOfficeCard.h"
#include "Runtime/Clock.h"
#include "ShellModel/Shell.h"
#include "Text/L10n.h"
#include "Updates/FwManager.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace vantrel {

namespace {

// A white card with the cards' outline, for the header.
class WhiteCard : public QWidget {
public:
    explicit WhiteCard(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintWhiteCard(p, rect());
    }
};

// The header's icon tile: the printer in white on purple.
class IconTile : public QWidget {
public:
    explicit IconTile(QWidget* parent) : QWidget(parent) { setFixedSize(44, 44); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 12, 12);
        p.fillPath(tile, Kel::purple());
        // The symbol's 22 pixels sit in the middle of the 44-pixel tile, with 11 on each side.
        paintSymbol(p, QRectF(11, 11, 22, 22), PrinterSymbol::printer, Qt::white);
    }
};

// The header's title: a plain button over the label, the name row and the status text.
class TitleButton : public QAbstractButton {
public:
    explicit TitleButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    // Both hints follow the layout `buildHeader` installs on the button; the fixed sizes only
    // serve while there is none.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(200, 50); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(100, 50); }

protected:
    // `QAbstractButton` leaves this pure virtual, so it must exist; the child labels do the
    // visible drawing.
    void paintEvent(QPaintEvent*) override {}
};

// The placeholder while no printer is chosen, drawn at 0.55.
class Placeholder : public QWidget {
public:
    explicit Placeholder(QWidget* parent) : QWidget(parent) {
        setMinimumHeight(420);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(0.55);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6), 12, 12);
        p.fillPath(card, Qt::white);
        p.setPen(QPen(Kel::cardLine(), 1.2));
        p.drawPath(card);

        const QFont titleFont = KitFont::font(20, QFont::DemiBold);
        const QFont subFont = KitFont::font(12.5, QFont::Normal);
        const QString title = q(L10n::t("printer.none.title"));
        const QString sub = q(L10n::t("printer.none.sub"));
        // Leaves 16 pixels on each side and stops at 520, so that lines stay readable: a width of
        // 400 gives 368, a width of 800 gives 520.
        const double subW = std::min(520.0, width() - 32.0);
        // Measured with the font, width and flags used for drawing below; if they differed, the
        // text could wrap into more lines than the box has room for.
        const QRectF subBox = QFontMetricsF(subFont).boundingRect(QRectF(0, 0, subW, 1000),
                                                                  Qt::AlignHCenter | Qt::TextWordWrap, sub);
        const double titleH = QFontMetricsF(titleFont).height();
        const double total = 60 + 14 + titleH + 6 + subBox.height();
        // Centres icon, title and text as one block. With a title 24 high and a text 32 high the
        // total is 136, so at a height of 420 the icon starts at 142 and the text ends at 278,
        // again 142 from the edge.
        double y = (height() - total) / 2;
        paintSymbol(p, QRectF(width() / 2.0 - 30, y, 60, 60), PrinterSymbol::printer,
                    argb(PrinterColor::placeholderIcon));
        y += 60 + 14;
        p.setPen(argb(PrinterColor::placeholderText));
        p.setFont(titleFont);
        p.drawText(QRectF(16, y, width() - 32, titleH), Qt::AlignCenter, title);
        y += titleH + 6;
        p.setFont(subFont);
        p.drawText(QRectF((width() - subW) / 2, y, subW, subBox.height()),
                   Qt::AlignHCenter | Qt::TextWordWrap, sub);
    }
};

class ArrowView : public QWidget {
public:
    explicit ArrowView(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }
    // Repaints only on a real change, so the header may call it at each draw.
    void setUp(bool up) {
        if (up_ != up) {
            up_ = up;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintSymbol(p, QRectF(rect()), up_ ? PrinterSymbol::triangleUp : PrinterSymbol::triangleDown,
                    Kel::purple());
    }

private:
    bool up_ = false;
};

QString html(const std::string& text, const QColor& color) {
    // Escaping keeps a name such as "<b>" literal in the rich-text label. Both values go into one
    // `arg` call, which fills them in a single pass, so a "%1" inside the text is not taken for a
    // placeholder.
    return QStringLiteral("<span style=\"color:%1\">%2</span>").arg(color.name(), q(text).toHtmlEscaped());
}

} // namespace

PrinterScreen::PrinterScreen(Ports ports, Pieces pieces, QWidget* parent)
    : QScrollArea(parent), ports_(std::move(ports)), pieces_(std::move(pieces)), hold_(ports_.watch) {
    setFrameShape(QFrame::NoFrame);
    // The page follows the viewport's width, which is why `placeCards` can work out the columns
    // from the viewport; with the horizontal bar off, nothing could be scrolled into view
    // sideways.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    page_ = new QWidget;
    page_->setAutoFillBackground(false);
    column_ = new QVBoxLayout(page_);
    column_->setContentsMargins(15, 12, 15, 14);
    column_->setSpacing(0);

    // Adds the header to `column_`, so the column must exist by now. The order of the `add` calls
    // from here on is the order down the page.
    buildHeader();

    // Reloading leaves the picker open so that results can appear in it; adding or picking a
    // printer closes it first. The callbacks capture `this`, which holds because the picker is a
    // child of the page.
    picker_ = new PickerList(PickerList::Calls{
                                 .onReload =
                                     [this] {
                                         if (ports_.sweep)
                                             ports_.sweep();
                                     },
                                 .onAdd =
                                     [this] {
                                         setPickerOpen(false);
                                         if (ports_.join)
                                             ports_.join();
                                     },
                                 .onCloud = [this](const RemotePrinter& p) { pickCloud(p); },
                                 .onForgetCloud = [this](const RemotePrinter& p) { askForgetCloud(p); },
                                 .onPick = [this](const PrinterChoice& c) { pick(c); },
                             },
                             pieces_.cloudRow, page_);
    column_->addSpacing(4);
    column_->addWidget(picker_);
    picker_->hide();

    column_->addSpacing(10);
    placeholder_ = new Placeholder(page_);
    column_->addWidget(placeholder_);

    cards_ = new QWidget(page_);
    printerCard_ = new SpecCard(q(L10n::t("spec.printer")), PrinterSymbol::printer, cards_);
    secondCard_ = new SpecCard(q(L10n::t("spec.wifi")), PrinterSymbol::wifi, cards_);
    usbCard_ = new SpecCard(q(L10n::t("spec.usb")), PrinterSymbol::cable, cards_);
    if (pieces_.firmwareLine) {
        FirmwareCalls calls{
            .onUpdate = [this](const BoardInfo& b, const FwManifest& m) { askUpdate(b, m); },
            .onSteps = [this](FwOfferKind k, const FwManifest& m) { showSteps(k, m); },
            .onCopy = [this](const FwManifest& m) { askCopy(m); },
        };
        // The line is optional twice over: the maker may be unset, or it may return null when
        // there is nothing to manage, and the card then keeps its slot unused.
        if (QWidget* line = pieces_.firmwareLine(calls, printerCard_))
            printerCard_->setSlot(line, 2);
    }
    column_->addWidget(cards_);
    cards_->hide();
    // Until this call the three cards are children of `cards_` without a layout; it gives them
    // their first one.
    placeCards();
    column_->addStretch(1);

    // Hands the parentless page to the scroll area, which owns it from now on. Qt wants the page's
    // layout to be in place before this call.
    setWidget(page_);
    viewport()->setAutoFillBackground(false);
}

PrinterScreen::~PrinterScreen() {
    *alive_ = false;
    // Runs while the members still exist and drops the observers `forApp` registered, so that the
    // longer-lived sources stop calling this screen.
    for (auto& undo : disconnect_)
        undo();
}

void PrinterScreen::buildHeader() {
    headerCard_ = new WhiteCard(page_);
    auto* row = new QHBoxLayout(headerCard_);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(0);
    row->addWidget(new IconTile(headerCard_), 0, Qt::AlignVCenter);
    row->addSpacing(14);

    titleButton_ = new TitleButton(headerCard_);
    auto* text = new QVBoxLayout(titleButton_);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(1);
    label_ = new ElidedLabel(11, QFont::Normal, Kel::muted(), titleButton_);
    text->addWidget(label_);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(10);
    title_ = new ElidedLabel(14.5, QFont::Bold, Kel::ink(), titleButton_);
    nameRow->addWidget(title_, 0, Qt::AlignVCenter);
    arrow_ = new ArrowView(titleButton_);
    nameRow->addWidget(arrow_, 0, Qt::AlignVCenter);
    // Takes up the spare width, so the arrow stays right beside a short title instead of moving to
    // the far edge.
    nameRow->addStretch(1);
    text->addLayout(nameRow);
    status_ = new QLabel(titleButton_);
    status_->setTextFormat(Qt::RichText);
    status_->setWordWrap(true);
    status_->setFont(KitFont::font(11.5, QFont::Normal));
    // Room for two lines and 2 pixels more; a longer status is clipped so that the header cannot
    // keep growing.
    status_->setMaximumHeight(static_cast<int>(QFontMetricsF(status_->font()).lineSpacing() * 2 + 2));
    text->addWidget(status_);
    // The labels cover the button, so they must let the mouse through; otherwise a click on the
    // title would land on a label and not open the picker.
    for (QWidget* w : {static_cast<QWidget*>(label_), static_cast<QWidget*>(title_), arrow_,
                       static_cast<QWidget*>(status_)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    QObject::connect(titleButton_, &QAbstractButton::clicked, this, [this] { setPickerOpen(!open_); });
    row->addWidget(titleButton_, 1);

    // The maker may be unset or return null. The spacing is added only with a real button, so no
    // gap is left behind.
    if (pieces_.renameButton) {
        rename_ = pieces_.renameButton([this] { openRename(); }, headerCard_);
        if (rename_) {
            row->addSpacing(16);
            row->addWidget(rename_, 0, Qt::AlignVCenter);
        }
    }
    if (pieces_.forgetButton) {
        forget_ = pieces_.forgetButton([this] { askForget(); }, headerCard_);
        if (forget_) {
            row->addSpacing(16);
            row->addWidget(forget_, 0, Qt::AlignVCenter);
        }
    }
    column_->addWidget(headerCard_);
}

// The single place where `open_` changes. It redraws at once, so on return the picker is already
// shown or hidden; an unchanged value costs nothing.
void PrinterScreen::setPickerOpen(bool open) {
    if (open_ == open)
        return;
    open_ = open;
    refresh();
}

void PrinterScreen::refreshSoon() {
    if (refreshQueued_)
        return;
    // Several notices in one turn of the event loop share one refresh: board, state and USB
    // changing together redraw the page once.
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the refresh, so that a change reported while it runs can queue another.
        // Since `this` is the timer's context, Qt drops the call if the screen is destroyed first.
        refreshQueued_ = false;
        refresh();
    });
}

void PrinterScreen::refresh() {
    const PrinterFacts facts = ports_.facts ? ports_.facts() : PrinterFacts{};
    PageView v = PrinterPage::view(facts, open_);
    // The first pass draws everything, even if the new view happens to equal the default `view_`.
    const bool first = !drawn_;
    drawn_ = true;
    if (first || v.header != view_.header)
        drawHeader(v.header);
    if (v.picker) {
        // Passed on at each refresh while open, without a comparison here; the picker decides for
        // itself which rows to make again.
        picker_->show(*v.picker);
        picker_->setVisible(true);
    } else {
        picker_->setVisible(false);
    }
    if (first || v != view_)
        drawBody(v, facts);
    // Replaced last, because the comparisons above need the view drawn before.
    view_ = std::move(v);
}

void PrinterScreen::drawHeader(const HeaderView& h) {
    label_->setText(q(h.label));
    title_->setText(q(h.title));
    // `arrow_` is kept as a plain widget because its class is local to this file; `buildHeader`
    // makes it an `ArrowView`, which is what the cast relies on.
    static_cast<ArrowView*>(arrow_)->setUp(h.open);
    QString status;
    if (!h.clash.empty())
        status += html(h.clash, Kel::amberText());
    status += html(h.subtitle, Kel::muted());
    status_->setText(status);
    if (rename_)
        rename_->setVisible(h.rename);
    if (forget_)
        forget_->setVisible(h.forget);
}

void PrinterScreen::drawBody(const PageView& v, const PrinterFacts& facts) {
    placeholder_->setVisible(!v.chosen);
    cards_->setVisible(v.chosen);
    if (v.chosen) {
        printerCard_->setTitle(q(L10n::t("spec.printer")));
        printerCard_->setRows(v.printerRows);
        // The second card plays two parts: a widget of cloud rows for a printer reached remotely,
        // or plain Wi-Fi lines. Each branch clears what the other left behind.
        if (v.second == SecondCard::cloud) {
            secondCard_->setTitle(q(L10n::t("spec.cloud")));
            secondCard_->setRows({});
            const std::string serial = asciiUpper(facts.chosen);
            // The cloud rows are a widget of their own, so they are made again only for another
            // printer or on coming back from the Wi-Fi part, not at each refresh. The serial is
            // compared in upper case, so "ab12" and "AB12" keep the same rows.
            if (!cloudCard_ || cloudRowsFor_ != serial) {
                cloudCard_ = true;
                cloudRowsFor_ = serial;
                secondCard_->setContent(pieces_.cloudRows ? pieces_.cloudRows(secondCard_) : nullptr);
            }
        } else {
            secondCard_->setTitle(q(L10n::t("spec.wifi")));
            if (cloudCard_) {
                // Resets both marks, so that the same serial gets new cloud rows if the card turns
                // back later.
                cloudCard_ = false;
                cloudRowsFor_.clear();
                secondCard_->setContent(nullptr);
            }
            secondCard_->setRows(v.wifiRows);
        }
        usbCard_->setTitle(q(L10n::t("spec.usb")));
        usbCard_->setVisible(v.usbCard);
        if (v.usbCard)
            usbCard_->setRows(v.usbRows);
    }

    const std::optional<std::string> officeSerial =
        v.office ? std::optional<std::string>(asciiUpper(v.office->serial)) : std::nullopt;
    // The office card is tied to the serial: another record of the same printer keeps the widget,
    // while a new serial or no office record removes it.
    if (officeSerial != officeFor_) {
        // Stored before the maker is tried, so a maker that returns null is not asked again at
        // each refresh.
        officeFor_ = officeSerial;
        delete office_;
        office_ = nullptr;
        if (v.office && pieces_.officeCard) {
            office_ = pieces_.officeCard(*v.office, page_);
            if (office_)
                column_->insertWidget(column_->indexOf(cards_) + 1, office_);
        }
    }
}

void PrinterScreen::placeCards() {
    // The 30 are the column's side margins, 15 and 15: a viewport of 800 leaves 770 for the cards.
    const int width = viewport()->width() - 30;
    const bool two = PrinterPage::twoColumns(width);
    // A missing layout forces the first pass, whatever `twoColumns_` holds; later calls go on only
    // when the width crosses the limit, which keeps resizing cheap.
    if (cards_->layout() && two == twoColumns_)
        return;
    twoColumns_ = two;
    // A widget takes just one layout, so the old one has to go first. Deleting it leaves the cards
    // alive as children of `cards_`, ready to be placed again.
    delete cards_->layout();
    if (two) {
        auto* row = new QHBoxLayout(cards_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(PrinterPage::cardGap);
        row->addWidget(printerCard_, 1, Qt::AlignTop);
        auto* right = new QVBoxLayout;
        right->setSpacing(10);
        right->addWidget(secondCard_);
        right->addWidget(usbCard_);
        right->addStretch(1);
        row->addLayout(right, 1);
        printerCard_->setMinimumWidth(PrinterPage::cardMinWidth);
        secondCard_->setMinimumWidth(PrinterPage::cardMinWidth);
        usbCard_->setMinimumWidth(PrinterPage::cardMinWidth);
    } else {
        auto* col = new QVBoxLayout(cards_);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(10);
        col->addWidget(printerCard_);
        col->addWidget(secondCard_);
        col->addWidget(usbCard_);
        // Undoes the minimum widths of the two-column form, which could otherwise keep a narrow
        // page from shrinking.
        for (SpecCard* card : {printerCard_, secondCard_, usbCard_})
            card->setMinimumWidth(0);
    }
}

void PrinterScreen::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    placeCards();
}

void PrinterScreen::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // A spontaneous event comes from the window system, for example on restoring a minimized
    // window; the page itself was not opened, so the checks below do not run again.
    if (event->spontaneous())
        return;
    const PrinterFacts facts = ports_.facts ? ports_.facts() : PrinterFacts{};
    if (!facts.cloudOnly && ports_.checkIfStale)
        ports_.checkIfStale();
    // Without the port the window counts as visible. `hideEvent` makes the matching `disappear`
    // call, with the same test for spontaneous events, so the two stay paired.
    hold_.appear(ports_.windowVisible ? ports_.windowVisible() : true);
    if (ports_.lookOutside)
        ports_.lookOutside();
    // The viewport may have changed while the page was hidden, so the columns are settled before
    // the content is drawn.
    placeCards();
    refresh();
}

void PrinterScreen::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    if (event->spontaneous())
        return;
    hold_.disappear();
}

void PrinterScreen::windowVisible(bool visible) {
    hold_.windowVisible(visible);
}

int PrinterScreen::rowsMade() const {
    return picker_->rowsMade() + printerCard_->linesMade() + secondCard_->linesMade() + usbCard_->linesMade();
}

QMessageBox* PrinterScreen::question(PrinterQuestion::Kind kind) const {
    for (const auto& [k, box] : questions_)
        if (k == kind && box)
            return box;
    return nullptr;
}

void PrinterScreen::ask(PrinterQuestion question) {
    // At most one box of each kind is open: a new question replaces the old one. `this->` is
    // needed because the parameter hides the method of the same name.
    if (QMessageBox* old = this->question(question.kind)) {
        std::erase_if(questions_, [old](const auto& e) { return e.second == old; });
        // Disconnected before closing, because closing emits `finished` and would run the handler
        // below for a question that was replaced.
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
    auto* box = new QMessageBox(this);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(question.kind == PrinterQuestion::Kind::steps ? QMessageBox::Information
                                                               : QMessageBox::Question);
    box->setWindowTitle(q(question.title));
    box->setText(q(question.title));
    box->setInformativeText(q(question.message));
    for (auto* label : box->findChildren<QLabel*>()) // names: plain text (the box's own format misses one)
        label->setTextFormat(Qt::PlainText);
    // Stays null when the question has no accept text; the box then only informs, and `acted`
    // below can never become true.
    QAbstractButton* accept = nullptr;
    if (!question.accept.empty())
        accept = box->addButton(q(question.accept), question.destructive ? QMessageBox::DestructiveRole
                                                                         : QMessageBox::AcceptRole);
    QAbstractButton* cancel = box->addButton(q(question.cancel), QMessageBox::RejectRole);
    // Enter and Escape both lead to cancel, so a stray key cannot start the action.
    box->setDefaultButton(static_cast<QPushButton*>(cancel));
    box->setEscapeButton(cancel);
    const PrinterQuestion::Kind kind = question.kind;
    questions_.emplace_back(kind, box);
    QObject::connect(box, &QDialog::finished, this, [this, box, accept, act = std::move(question.act)](int) {
        // The clicked button is compared instead of the result code, since buttons added with a
        // text of their own have no standard code.
        const bool acted = accept && box->clickedButton() == accept;
        // The entry goes before the action runs, so the action may itself ask a question of the
        // same kind.
        std::erase_if(questions_, [box](const auto& e) { return e.second == box; });
        box->deleteLater();
        if (acted && act)
            act();
        refreshSoon();
    });
    // Returns at once and leaves the answer to `finished`, so no nested event loop runs here.
    box->open();
}

void PrinterScreen::askForget() {
    const PrinterFacts facts = ports_.facts ? ports_.facts() : PrinterFacts{};
    ask(PrinterQuestion::forget(PrinterPage::printerName(facts), [this] {
        if (ports_.forget)
            ports_.forget();
    }));
}

void PrinterScreen::askForgetCloud(const RemotePrinter& printer) {
    ask(PrinterQuestion::forgetCloud(printer, [this](const std::string& id) {
        if (ports_.forgetRemote)
            ports_.forgetRemote(id);
    }));
}

void PrinterScreen::askUpdate(const BoardInfo& record, const FwManifest& release) {
    ask(PrinterQuestion::update(record, release, L10n::shared().code(),
                                [this](const BoardInfo& b, const FwManifest& m) {
                                    if (ports_.startUpdate)
                                        ports_.startUpdate(b, m);
                                }));
}

void PrinterScreen::showSteps(FwOfferKind offer, const FwManifest& release) {
    // Passes no callback: this box shows instructions, and closing it only leads to a refresh.
    ask(PrinterQuestion::steps(offer, release));
}

void PrinterScreen::askCopy(const FwManifest& release) {
    // Without the port the question gets an empty drive path.
    ask(PrinterQuestion::copy(release, ports_.driveRoot ? ports_.driveRoot() : std::string(),
                              [this](const FwManifest& m) {
                                  if (ports_.copyToDrive)
                                      ports_.copyToDrive(m);
                              }));
}

void PrinterScreen::openRename() {
    // One sheet at a time: a second click while one is open does nothing, nor does a click when no
    // sheet maker was given.
    if (sheet_ || !pieces_.renameSheet)
        return;
    const PrinterFacts facts = ports_.facts ? ports_.facts() : PrinterFacts{};
    if (facts.chosen.empty())
        return;
    const std::string serial = asciiUpper(facts.chosen);
    const auto target =
        PrinterPage::renameTarget(facts, ports_.network ? ports_.network(serial) : std::nullopt);
    // The close callback has to be passed in before the dialog exists, so it gets a shared holder
    // that is filled afterwards. Called too early, or after the dialog is gone, it finds a null
    // pointer and does nothing.
    auto closer = std::make_shared<QPointer<QDialog>>();
    QDialog* sheet = pieces_.renameSheet(
        target,
        [closer] {
            if (*closer)
                (*closer)->done(QDialog::Accepted);
        },
        this);
    if (!sheet)
        return;
    *closer = sheet;
    sheet_ = sheet;
    sheet->setWindowModality(Qt::WindowModal);
    QObject::connect(sheet, &QDialog::finished, this, [this, sheet](int) {
        // Each way of closing the sheet ends here, so this is where it is deleted. The refresh
        // then picks up a changed name.
        sheet->deleteLater();
        refreshSoon();
    });
    sheet->open();
}

void PrinterScreen::pick(const PrinterChoice& choice) {
    // Closes the picker even when the chosen row is clicked again; in that case nothing else
    // happens.
    setPickerOpen(false);
    const PrinterFacts facts = ports_.facts ? ports_.facts() : PrinterFacts{};
    if (Picker::isCurrent(choice.serial, facts.chosen))
        return;
    // A printer without a network record can be chosen only by its serial on the cable. One that
    // is on both is chosen by its network record.
    if (!choice.net) {
        if (ports_.chooseCable)
            ports_.chooseCable(choice.serial);
    } else if (ports_.choose) {
        ports_.choose(*choice.net);
    }
    // Closing the picker drew the page with the old choice; this draws it with the new one without
    // waiting for a notice.
    refresh();
}

void PrinterScreen::pickCloud(const RemotePrinter& printer) {
    setPickerOpen(false);
    const PrinterFacts facts = ports_.facts ? ports_.facts() : PrinterFacts{};
    if (Picker::isCurrent(printer.serial, facts.chosen))
        return;
    if (ports_.useCloud)
        ports_.useCloud(printer);
    refresh();
}

// --- the app's page ---

PrinterScreen::Pieces PrinterScreen::appPieces(PrintersFace printers, RemoteFace remote,
                                               std::function<FwManager*()> fw) {
    Pieces pieces;
    // The makers keep their own copies of the two faces, so they stay usable after this function
    // returns.
    pieces.cloudRow = [printers](const CloudRowView& row, std::function<void()> onForget,
                                 std::function<void()> onClick, QWidget* parent) -> QWidget* {
        return new CloudRow(CloudRow::factsOf(printers, row.printer, row.current), std::move(onForget),
                            std::move(onClick), parent);
    };
    pieces.cloudRows = [printers](QWidget* parent) -> QWidget* { return new CloudRows(printers, parent); };
    pieces.firmwareLine = [printers, fw](const FirmwareCalls& calls, QWidget* parent) -> QWidget* {
        // Looked up when the header and cards are built, not when the pieces are put together.
        // Without a manager at that moment the screen goes without a firmware line, as the
        // constructor asks only once.
        FwManager* manager = fw ? fw() : nullptr;
        if (!manager)
            return nullptr;
        return FirmwareLine::forApp(*manager, printers, {calls.onUpdate, calls.onSteps, calls.onCopy},
                                    parent);
    };
    pieces.renameButton = [](std::function<void()> action, QWidget* parent) -> QWidget* {
        return new RenameButton(std::move(action), parent);
    };
    pieces.forgetButton = [](std::function<void()> action, QWidget* parent) -> QWidget* {
        return new ForgetButton(std::move(action), parent);
    };
    pieces.renameSheet = [printers](const PrinterPage::RenameTarget& target, std::function<void()> onClose,
                                    QWidget* parent) -> QDialog* {
        return new RenameSheet(printers, target.serial, target.board, target.onCable, std::move(onClose),
                               parent);
    };
    pieces.officeCard = [remote](const BoardInfo& record, QWidget* parent) -> QWidget* {
        return new RemoteOfficeCard(remote, record, {}, parent);
    };
    return pieces;
}

PrinterScreen* PrinterScreen::forApp(PrintersFace printers, std::function<FwManager*()> fw, Shell& shell,
                                     Pieces pieces, QWidget* parent) {
    Ports ports;
    ports.facts = [printers] { return PrinterFacts::of(printers, Clock::current()->wallMs()); };
    ports.choose = [printers](const BoardInfo& b) { printers.choose(b); };
    ports.chooseCable = [printers](const std::string& serial) { printers.chooseCable(serial); };
    ports.useCloud = [printers](const RemotePrinter& p) { printers.useCloud(p); };
    ports.forget = [printers] { printers.forget(); };
    ports.forgetRemote = [printers](const std::string& id) { printers.forgetRemote(id); };
    ports.sweep = [printers] {
        // The queued task holds the directory weakly: it neither keeps it alive nor touches it if
        // it is gone by the time the task runs.
        std::weak_ptr<PrinterDirectory> directory = printers.directory().shared_from_this();
        printers.spawn([directory] {
            if (auto d = directory.lock())
                d->sweepNow();
        });
    };
    ports.lookOutside = [printers] { printers.lookOutside(); };
    // `fw` is asked at each call, so a manager that appears later is used and one that is absent
    // makes the call do nothing.
    ports.checkIfStale = [fw] {
        if (FwManager* m = fw ? fw() : nullptr)
            m->checkIfStale();
    };
    ports.watch = [printers]() -> std::shared_ptr<void> {
        // Hides the watch's type from the screen. A `shared_ptr<void>` still destroys the object
        // as the `Watch` it was made from.
        return std::shared_ptr<PrinterDirectory::Watch>(printers.directory().watch());
    };
    // The shell is captured by reference here and for visibility, so it must outlive the screen.
    ports.join = [&shell] { shell.askJoin(std::nullopt); };
    ports.startUpdate = [fw](const BoardInfo& b, const FwManifest& m) {
        if (FwManager* manager = fw ? fw() : nullptr)
            manager->startUpdate(b, m);
    };
    ports.copyToDrive = [fw](const FwManifest& m) {
        if (FwManager* manager = fw ? fw() : nullptr)
            manager->copyToDrive(m);
    };
    ports.driveRoot = [fw]() -> std::string {
        FwManager* manager = fw ? fw() : nullptr;
        if (!manager || !manager->drive().get())
            return {};
        return manager->drive().get()->root.string();
    };
    ports.network = [printers](const std::string& serial) { return printers.directory().net(serial); };
    ports.windowVisible = [&shell] { return shell.visible.get(); };

    auto* screen = new PrinterScreen(std::move(ports), std::move(pieces), parent);
    // A weak reference, so the observers do not prolong the flag's life. It expires with the
    // screen's members, after which the callbacks below leave `screen` alone.
    std::weak_ptr<bool> alive = screen->alive_;
    auto soon = [screen, alive] {
        if (alive.lock())
            screen->refreshSoon();
    };
    // Shared because the undo function keeps it and a `std::function` must be copyable. The
    // connections thus live until the destructor clears the bag.
    auto bag = std::make_shared<std::vector<Connection>>();
    bag->push_back(printers.boardObservable().connect([soon](const std::optional<BoardInfo>&) { soon(); }));
    bag->push_back(printers.stateObservable().connect([soon](const MachineState&) { soon(); }));
    bag->push_back(printers.usbObservable().connect([soon](const UsbState&) { soon(); }));
    bag->push_back(printers.dirRevObservable().connect([soon](const std::int64_t&) { soon(); }));
    bag->push_back(printers.revObservable().connect([soon](const std::int64_t&) { soon(); }));
    // Visibility goes straight to the screen without a refresh, since it changes what is held and
    // not what is drawn.
    bag->push_back(shell.visible.connect([screen, alive](const bool& visible) {
        if (alive.lock())
            screen->windowVisible(visible);
    }));
    // A change of language needs a redraw because the texts are looked up while drawing. This
    // observer has only a token, so it is removed by name in the undo function instead of with the
    // bag.
    const int token = L10n::shared().observe([soon](const std::string&) { soon(); });
    screen->disconnect_.push_back([bag, token] {
        bag->clear();
        L10n::shared().unobserve(token);
    });
    return screen;
}

} // namespace vantrel
