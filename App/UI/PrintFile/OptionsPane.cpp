/*
 * Builds a column of print choices in the constructor and keeps it in step with the model. Control
 * callbacks write to the model, and refresh reads the model back into texts, marks, visibility and
 * enabled states, with the printer list and the Excel card handled by their own helpers. The
 * two-sided switch and the copies field call refresh themselves, because what they show may have
 * to be put back even if the model did not change. Where chips stand for values, the order in
 * which refresh lists them and the order in which the tap handler reads them must agree.
 */
#include "PrintFile/OptionsPane.h"

#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "PrintFile/Chips.h"
#include "PrintFile/PaneControls.h"
#include "PrintFile/PaneText.h"
#include "PrintFile/PrintFileTexts.h"
#include "Text/Counts.h"
#include "Text/L10n.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>

namespace vantrel {

using PaneControls::BoxField;
using PaneControls::clear;
using PaneControls::link;
using PaneControls::PaintedButton;
using PaneControls::PrinterRowButton;
using PaneControls::RoundBox;
using PaneControls::sizeLink;
using PaneControls::stepKey;

namespace {

// A chosen paper shows its key as it is, without translation; only the entry for no chosen paper
// goes through the translated texts.
std::string paperText(std::optional<Paper> paper) {
    return paper ? std::string(Papers::key(*paper)) : L10n::t("file.paper.doc");
}

} // namespace

// The space above a section is the label's own top margin, so it disappears together with the
// section when that is hidden.
QLabel* OptionsPane::sectionLabel(QVBoxLayout* layout, QWidget* parent) {
    auto* label = PaneText::label(parent, 11, QFont::DemiBold, Kel::factLabel());
    label->setContentsMargins(0, 16, 0, 6);
    layout->addWidget(label);
    return label;
}

// Gives a group its own widget, so a single setVisible hides all of it. The layout is always a
// QVBoxLayout, which the static casts in the constructor depend on.
QWidget* OptionsPane::section(QVBoxLayout* column) {
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    column->addWidget(widget);
    return widget;
}

OptionsPane::OptionsPane(PrintFileModel& model, std::function<void()> print, std::function<void()> close,
                         QWidget* parent)
    : QWidget(parent), model_(model), print_(std::move(print)), close_(std::move(close)) {
    setFixedWidth(440);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(22, 18, 14, 18);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the view, so wrapping labels break their lines there; the
    // horizontal bar can then stay off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("optionsContent"));
    auto* column = new QVBoxLayout(content);
    // The 8 on the right and the outer layout's 14 make 22, equal to the left margin. The button
    // bar below uses the same 8, so both end on one line.
    column->setContentsMargins(0, 0, 8, 4);
    column->setSpacing(0);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // Printers.
    {
        auto* w = section(column);
        auto* l = static_cast<QVBoxLayout*>(w->layout());
        auto* header = new QHBoxLayout;
        header->setContentsMargins(0, 0, 0, 6);
        printerLabel_ = PaneText::label(w, 11, QFont::DemiBold, Kel::factLabel());
        header->addWidget(printerLabel_, 1, Qt::AlignBottom);
        selectAll_ = link([this] { model_.selectAllOrNone(); }, w);
        header->addWidget(selectAll_, 0, Qt::AlignBottom);
        l->addLayout(header);
        auto* box = new RoundBox(w);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(6, 6, 6, 6);
        printerBox_ = new QScrollArea(box);
        printerBox_->setObjectName(QStringLiteral("printerBox"));
        printerBox_->setWidgetResizable(true);
        printerBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        boxLayout->addWidget(printerBox_);
        auto* rows = new QWidget;
        printerRows_ = new QVBoxLayout(rows);
        printerRows_->setContentsMargins(0, 0, 0, 0);
        printerRows_->setSpacing(2);
        // Shares the layout with the printer rows and is hidden while there are any.
        // refreshPrinters also takes its parent as the parent for new rows, so it has to stay in
        // this widget.
        printerEmpty_ = PaneText::label(rows, 13, QFont::Normal, Kel::muted(), true);
        printerEmpty_->setContentsMargins(10, 10, 10, 10);
        printerRows_->addWidget(printerEmpty_);
        printerBox_->setWidget(rows);
        clear(printerBox_);
        l->addWidget(box);
        printerHint_ = PaneText::label(w, 12, QFont::Normal, Kel::muted(), true);
        printerHint_->setContentsMargins(2, 6, 0, 0);
        l->addWidget(printerHint_);
    }

    // The Excel card.
    {
        excel_ = new QWidget;
        // The gap of 16 above the card belongs to this wrapper, so hiding excel_ removes the gap
        // as well as the card.
        auto* wrap = new QVBoxLayout(excel_);
        wrap->setContentsMargins(0, 16, 0, 0);
        column->addWidget(excel_);
        auto* card = new QWidget(excel_);
        card->setObjectName(QStringLiteral("excelCard"));
        card->setAttribute(Qt::WA_StyledBackground);
        // The selector names this one widget, so the border and background do not spread to the
        // labels and lists inside it.
        card->setStyleSheet(QStringLiteral(
            "QWidget#excelCard { background: #FAF5FA; border: 1px solid #E6D3E5; border-radius: 12px; }"));
        wrap->addWidget(card);
        auto* l = new QVBoxLayout(card);
        l->setContentsMargins(12, 10, 12, 12);
        l->setSpacing(0);
        auto* title = PaneText::label(card, 11.5, QFont::Bold, Kel::deep());
        title->setText(QStringLiteral("EXCEL"));
        l->addWidget(title);
        excelSheets_ = PaneText::label(card, 12.5, QFont::Normal, Kel::colorFromHex(0xFF444444));
        excelSheets_->setContentsMargins(0, 8, 0, 3);
        l->addWidget(excelSheets_);
        auto* list = new QScrollArea(card);
        sheetList_ = list;
        list->setObjectName(QStringLiteral("sheetList"));
        list->setFrameShape(QFrame::NoFrame);
        list->setWidgetResizable(true);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* sheets = new QWidget;
        sheets->setAutoFillBackground(false);
        sheetRows_ = new QVBoxLayout(sheets);
        sheetRows_->setContentsMargins(0, 0, 0, 0);
        sheetRows_->setSpacing(0);
        list->setWidget(sheets);
        clear(list);
        l->addWidget(list);
        excelFit_ = PaneText::label(card, 12.5, QFont::Normal, Kel::colorFromHex(0xFF444444));
        excelFit_->setContentsMargins(0, 10, 0, 6);
        l->addWidget(excelFit_);
        fitChips_ = new Chips(
            [this](int i) {
                // Indexed by chip position, so the order must be that of the chips set in
                // refreshExcel: a tap on the third chip gives i = 2 and SheetFit::page.
                static constexpr SheetFit fits[] = {SheetFit::asFile, SheetFit::width, SheetFit::page};
                model_.setFit(fits[i]);
            },
            card);
        l->addWidget(fitChips_);
        l->addSpacing(10);
        grid_ = new CheckRow(
            [this] {
                // Works on a copy, so the other layout options go along unchanged. The new value
                // is the opposite of gridShown, which is what the row displays, and not of the
                // stored grid; a tap therefore flips the visible state even where the two differ.
                OfficeOptions o = model_.want.get();
                o.grid = !model_.gridShown();
                model_.relayout(o);
            },
            card);
        grid_->setObjectName(QStringLiteral("gridRow"));
        l->addWidget(grid_);
    }

    // Pages.
    {
        pagesSection_ = section(column);
        auto* l = static_cast<QVBoxLayout*>(pagesSection_->layout());
        pagesLabel_ = sectionLabel(l, pagesSection_);
        parityChips_ = new Chips(
            [this](int i) {
                // The same order as the parity chips in refresh.
                static constexpr PageParity parities[] = {PageParity::all, PageParity::odd, PageParity::even};
                model_.setParity(parities[i]);
            },
            pagesSection_);
        l->addWidget(parityChips_);
        rangeField_ = new BoxField(14, QFont::Normal, pagesSection_);
        rangeField_->setObjectName(QStringLiteral("rangeField"));
        // textEdited is sent only for the user's own edits, not for setText, so refresh can write
        // into this field without setting the range again.
        QObject::connect(rangeField_, &QLineEdit::textEdited, this,
                         [this](const QString& text) { model_.setRangeText(text.toStdString()); });
        l->addSpacing(10);
        l->addWidget(rangeField_);
        chosen_ = PaneText::label(pagesSection_, 12, QFont::Normal, Kel::deep(), true);
        chosen_->setContentsMargins(0, 5, 0, 0);
        l->addWidget(chosen_);
    }

    // Two-sided.
    {
        duplexSection_ = section(column);
        auto* l = static_cast<QVBoxLayout*>(duplexSection_->layout());
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 16, 0, 0);
        row->setSpacing(12);
        duplexText_ = PaneText::label(duplexSection_, 13.5, QFont::DemiBold, Kel::ink(), true);
        duplexSwitch_ = new Switch(
            [this](bool on) {
                // While the model gives a reason against two-sided printing the tap is dropped,
                // and the refresh after it puts the switch back to the state it had to keep.
                if (!model_.dupWhy())
                    model_.setDuplex(on);
                refresh();
            },
            duplexSection_);
        row->addWidget(duplexText_, 1);
        row->addWidget(duplexSwitch_);
        l->addLayout(row);
        duplexSection_->setObjectName(QStringLiteral("duplexSection"));
        duplexSwitch_->setObjectName(QStringLiteral("duplexSwitch"));
        duplexLine_ = PaneText::label(duplexSection_, 11.5, QFont::Normal, Kel::muted(), true);
        duplexLine_->setObjectName(QStringLiteral("duplexLine"));
        duplexLine_->setContentsMargins(0, 3, 0, 0);
        l->addWidget(duplexLine_);
    }

    // Copies.
    {
        auto* w = section(column);
        auto* l = static_cast<QVBoxLayout*>(w->layout());
        copiesLabel_ = sectionLabel(l, w);
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        minus_ = stepKey(
            QString(QChar(0x2212)), [this] { model_.step(-1); }, w);
        plus_ = stepKey(
            QStringLiteral("+"), [this] { model_.step(1); }, w);
        copiesField_ = new BoxField(18, QFont::DemiBold, w);
        copiesField_->setObjectName(QStringLiteral("copiesField"));
        copiesField_->setAlignment(Qt::AlignCenter);
        copiesField_->setTextMargins(0, 6, 0, 6);
        copiesField_->setFixedWidth(64);
        // Needed for eventFilter to see this field lose the focus.
        copiesField_->installEventFilter(this);
        QObject::connect(copiesField_, &QLineEdit::textEdited, this, [this](const QString& text) {
            model_.typedCopies(text.toStdString());
            refresh(); // the cleaned text comes back even when the model's did not change
        });
        row->addWidget(minus_);
        row->addSpacing(10);
        row->addWidget(copiesField_);
        row->addSpacing(10);
        row->addWidget(plus_);
        row->addStretch();
        l->addLayout(row);
        copiesMax_ = PaneText::label(w, 12, QFont::Normal, Kel::amberText(), true);
        copiesMax_->setContentsMargins(0, 4, 0, 0);
        l->addWidget(copiesMax_);
    }

    // Paper and orientation.
    {
        auto* w = section(column);
        auto* l = static_cast<QVBoxLayout*>(w->layout());
        paperLabel_ = sectionLabel(l, w);
        paperChips_ = new Chips(
            [this](int i) {
                // Must list the same entries as refresh does. A PDF has an extra first chip for no
                // chosen paper, so there i = 0 clears the paper and i = 1 is the first of
                // Papers::allCases; for other documents i = 0 is already that first paper.
                std::vector<std::optional<Paper>> entries;
                if (model_.pick().kind == JobDoc::pdf)
                    entries.push_back(std::nullopt);
                for (Paper paper : Papers::allCases)
                    entries.push_back(paper);
                model_.setPaper(entries[static_cast<std::size_t>(i)]);
            },
            w);
        l->addWidget(paperChips_);
        turnSection_ = section(column);
        auto* t = static_cast<QVBoxLayout*>(turnSection_->layout());
        turnLabel_ = sectionLabel(t, turnSection_);
        // refresh labels these chips automatic, portrait and landscape, so PageTurns::allCases has
        // to keep that order for a tap to set the turn its chip names.
        turnChips_ =
            new Chips([this](int i) { model_.setTurn(PageTurns::allCases[static_cast<std::size_t>(i)]); },
                      turnSection_);
        t->addWidget(turnChips_);
    }

    // Print options.
    buildOptions(column);
    // Takes up the spare height, so the sections stay together at the top when they are shorter
    // than the view.
    column->addStretch(1);

    // The buttons.
    auto* bar = new QVBoxLayout;
    // The bar goes into the outer layout, below the scroll area, so the note and the buttons stay
    // in view while the options scroll.
    bar->setContentsMargins(0, 12, 8, 0);
    bar->setSpacing(0);
    note_ = PaneText::label(this, 12.5, QFont::Normal, Kel::amberText(), true);
    note_->setObjectName(QStringLiteral("note"));
    note_->setContentsMargins(0, 0, 0, 10);
    bar->addWidget(note_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    // close_ and print_ are called without a test for empty, so the caller has to pass both.
    cancelButton_ = new KelButton(
        q(L10n::t("file.cancel")), false, true, 96, [this] { close_(); }, this);
    printButton_ = new KelButton(
        q(L10n::t("file.print")), true, true, 96, [this] { print_(); }, this);
    printButton_->setObjectName(QStringLiteral("printButton"));
    buttons->addWidget(cancelButton_);
    buttons->addWidget(printButton_);
    bar->addLayout(buttons);
    outer->addLayout(bar);
    // Has to come last, since refresh touches controls from all the sections built above.
    refresh();
}

// Tidies a number field when the user leaves it. The copies field gets the model's count back:
// with a count of 3 and the field emptied, it shows 3 again. For the margin field the model is
// told first, and the refresh then shows the outcome. The event still goes on to the field, which
// needs it for its own focus handling.
bool OptionsPane::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        if (watched == copiesField_) {
            const std::string digits = std::to_string(model_.copies.get());
            if (model_.copiesText.get() != digits)
                model_.copiesText.set(digits);
            refresh();
        } else if (watched == marginField_) {
            model_.marginLeft();
            refresh();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The flag holds until the next call, so the failure text survives refreshes caused by other
// changes.
void OptionsPane::setFailed(bool failed) {
    failed_ = failed;
    refresh();
}

// Updates the printer section from the targets that refresh has read; of the picked serials only
// the number is used, for the hint. Row widgets are replaced only when the serials or their order
// change. Otherwise the existing rows just get new contents, so a row keeps its keyboard focus
// while its printer's state changes.
void OptionsPane::refreshPrinters(const std::vector<PrinterDirectory::Entry>& targets,
                                  const std::vector<std::string>& picked) {
    std::vector<std::string> serials;
    for (const auto& entry : targets)
        serials.push_back(entry.serial);
    PaneText::setText(printerLabel_, PaneText::upper(L10n::t("file.printer")).toStdString());
    // With fewer than two printers the link would do no more than a tap on the row.
    selectAll_->setVisible(targets.size() >= 2);
    sizeLink(static_cast<PaintedButton*>(selectAll_),
             L10n::t(model_.picks.get().allOf(serials) ? "file.printer.unall" : "file.printer.all"));

    if (rowKeys_ != serials) {
        for (auto* row : rows_)
            delete row;
        rows_.clear();
        for (const auto& serial : serials) {
            // The row holds its own copy of the serial, because the list it comes from is gone by
            // the time of a click.
            auto* row = new PrinterRowButton([this, serial] { model_.togglePrinter(serial); },
                                             printerEmpty_->parentWidget());
            printerRows_->addWidget(row);
            rows_.push_back(row);
        }
        rowKeys_ = serials;
    }
    // From here rows_ and targets match by position, as the rows were rebuilt above if the serials
    // differed.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        static_cast<PrinterRowButton*>(rows_[i])->set(
            PrintFileTexts::printerRow(targets[i], model_.boardOf(targets[i])),
            model_.picks.get().has(targets[i].serial));
    }
    printerEmpty_->setVisible(targets.empty());
    const bool sweeping = model_.host().sweeping();
    PaneText::setText(printerEmpty_, PrintFileTexts::noPrinters(sweeping));
    Kel::setTextColor(printerEmpty_, sweeping ? Kel::muted() : Kel::amberText());
    // Counts 50 for a row and 2 for the gap after it, without a gap after the last: two printers
    // need 2 * 52 - 2 = 102. The 2 is the spacing of printerRows_ and has to change with it.
    const int content =
        targets.empty() ? printerEmpty_->sizeHint().height() : static_cast<int>(targets.size()) * 52 - 2;
    // The 12 stands for the box's margins of 6 above and below. The limit of 154 is just what
    // three rows need (3 * 52 - 2); a fourth would need 206, so the list scrolls.
    printerBox_->setFixedHeight(std::min(166 - 12, content));
    const std::string hint = PrintFileTexts::printerHint(picked.size(), targets.size());
    printerHint_->setVisible(!hint.empty());
    PaneText::setText(printerHint_, hint);
}

void OptionsPane::refreshExcel() {
    const bool shown = model_.excel();
    excel_->setVisible(shown);
    if (!shown)
        return;
    PaneText::setText(excelSheets_, L10n::t("file.excel.sheets"));
    PaneText::setText(excelFit_, L10n::t("file.excel.fit"));
    // Read only past the return above; this relies on the model holding info whenever excel() is
    // true.
    const auto& sheets = model_.info.get()->sheets;
    // Rows are removed and added only at the end, so each remaining row keeps the position its tap
    // handler captured.
    while (sheets_.size() > sheets.size()) {
        delete sheets_.back();
        sheets_.pop_back();
    }
    while (sheets_.size() < sheets.size()) {
        const std::size_t at = sheets_.size();
        auto* row = new CheckRow(
            [this, at] {
                // The sheet is looked up at the time of the tap, because the same row may show
                // another file's sheet by then. The position only finds the entry; what goes to
                // the model is the sheet's own index. A tap with no info, or past the end of the
                // list, does nothing.
                if (const auto& info = model_.info.get(); info && at < info->sheets.size())
                    model_.toggleSheet(info->sheets[at].index);
            },
            sheetRows_->parentWidget());
        sheetRows_->addWidget(row);
        sheets_.push_back(row);
    }
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const auto& sheet = sheets[i];
        // A sheet with zero pages gets a text of its own in place of a page count.
        sheets_[i]->set(q(sheet.name),
                        q(sheet.pages ? Counts::filePages(sheet.pages) : L10n::t("file.excel.empty")),
                        model_.sheetOn(sheet.index));
    }
    // The first row's height stands for all of them. With rows of 25, four sheets take 100, while
    // seven would take 175 and are held to 150 and scroll. Without rows the fallback does not
    // matter, as the product is 0.
    const int rowHeight = sheets_.empty() ? 25 : sheets_.front()->sizeHint().height();
    sheetList_->setFixedHeight(std::min(150, static_cast<int>(sheets_.size()) * rowHeight));
    const SheetFit fit = model_.want.get().fit;
    fitChips_->setItems({{q(L10n::t("file.excel.fit.file")), fit == SheetFit::asFile},
                         {q(L10n::t("file.excel.fit.width")), fit == SheetFit::width},
                         {q(L10n::t("file.excel.fit.page")), fit == SheetFit::page}});
    grid_->set(q(L10n::t("file.excel.grid")), {}, model_.gridShown());
}

// Brings the whole pane up to date and can be called at any time after construction. The targets
// are read once and shared, so the printer rows, the hint and the count on the print button all
// describe the same list.
void OptionsPane::refresh() {
    const auto targets = model_.host().printTargets();
    std::vector<std::string> serials;
    for (const auto& entry : targets)
        serials.push_back(entry.serial);
    const auto picked = model_.picks.get().targets(serials);
    refreshPrinters(targets, picked);
    refreshExcel();

    const PageChoice& pages = model_.pages.get();
    // Has three cases: no value means two-sided printing is possible; an empty text hides the
    // section altogether; any other text is the key of the reason, shown below a dimmed and
    // disabled switch.
    const auto why = model_.dupWhy();
    // The stored choice is not cleared here when a reason stands against it; the switch merely
    // shows off, and shows on again if the reason goes and the choice is still stored.
    const bool duplexOn = model_.opt.get().duplex && !why;

    // Pages.
    pagesSection_->setVisible(pages.count() > 1);
    PaneText::setText(pagesLabel_, PaneText::upper(L10n::t("file.range")).toStdString());
    // Depends on two-sided printing being in effect, not just chosen: if a reason blocks it, the
    // parity chips come back.
    parityChips_->setVisible(!duplexOn);
    parityChips_->setItems({{q(L10n::t("file.parity.all")), pages.parity() == PageParity::all},
                            {q(L10n::t("file.parity.odd")), pages.parity() == PageParity::odd},
                            {q(L10n::t("file.parity.even")), pages.parity() == PageParity::even}});
    // setText moves the cursor to the end and drops the undo history, so it is called only when
    // the texts differ; otherwise a refresh while typing in the middle would disturb the user.
    if (rangeField_->text().toStdString() != model_.rangeText.get())
        rangeField_->setText(q(model_.rangeText.get()));
    rangeField_->setPlaceholderText(q(L10n::t("file.range.hint")));
    static_cast<BoxField*>(rangeField_)->setOutline(pages.rangeValid() ? Kel::purple() : Kel::bad());
    const auto line = PrintFileTexts::chosenPages(pages);
    PaneText::setText(chosen_, line.text);
    Kel::setTextColor(chosen_, line.bad ? Kel::bad() : Kel::deep());

    // Two-sided.
    duplexSection_->setVisible(pages.count() >= 2 && why != std::optional<std::string>(""));
    PaneText::setText(duplexText_, L10n::t("file.duplex"));
    duplexSwitch_->setEnabled(!why);
    duplexSwitch_->setChecked(duplexOn);
    for (QWidget* part : {static_cast<QWidget*>(duplexText_), static_cast<QWidget*>(duplexSwitch_)}) {
        // The effect is created once per part, which then owns it, and later refreshes only change
        // its opacity. The cast below holds as long as these two parts are given no other kind of
        // effect.
        if (!part->graphicsEffect())
            part->setGraphicsEffect(new QGraphicsOpacityEffect(part));
        static_cast<QGraphicsOpacityEffect*>(part->graphicsEffect())->setOpacity(why ? 0.45 : 1.0);
    }
    // The reason comes before the stored choice, so a blocked choice explains itself instead of
    // being described as on.
    std::string duplexLine;
    if (why)
        duplexLine = L10n::t(*why);
    else if (model_.opt.get().duplex)
        duplexLine = L10n::t("file.duplex.on");
    duplexLine_->setVisible(!duplexLine.empty());
    PaneText::setText(duplexLine_, duplexLine);
    Kel::setTextColor(duplexLine_, why ? Kel::muted() : Kel::deep());

    // Copies.
    const std::int64_t max = model_.maxCopies();
    PaneText::setText(copiesLabel_, PaneText::upper(L10n::t("file.copies")).toStdString());
    // The keys stop at 1 and at the model's maximum; with a maximum of 1 both are disabled.
    minus_->setEnabled(model_.copies.get() > 1);
    plus_->setEnabled(model_.copies.get() < max);
    // Shows the model's text and not its number, as the two may differ during typing; eventFilter
    // brings them together when the field loses the focus.
    if (copiesField_->text().toStdString() != model_.copiesText.get())
        copiesField_->setText(q(model_.copiesText.get()));
    copiesMax_->setVisible(model_.copiesCut.get());
    PaneText::setText(copiesMax_, Counts::copiesMax(max));

    // Paper and orientation.
    PaneText::setText(paperLabel_, PaneText::upper(L10n::t("file.paper")).toStdString());
    // With no paper chosen, a PDF has its first chip marked; other documents have no such chip, so
    // none is marked.
    Chips::Items papers;
    if (model_.pick().kind == JobDoc::pdf)
        papers.emplace_back(q(paperText(std::nullopt)), !model_.paper.get());
    for (Paper paper : Papers::allCases)
        papers.emplace_back(q(paperText(paper)), model_.paper.get() == paper);
    paperChips_->setItems(papers);
    turnSection_->setVisible(model_.turnable());
    PaneText::setText(turnLabel_, PaneText::upper(L10n::t("file.orient")).toStdString());
    // The turn is kept in two places: office documents have it among their layout options, other
    // documents in a value of its own. Reading the wrong one would mark a chip that does not match
    // the job.
    const PageTurn turn = model_.pick().office ? model_.want.get().turn : model_.turn.get();
    turnChips_->setItems({{q(L10n::t("file.orient.auto")), turn == PageTurn::automatic},
                          {q(L10n::t("file.orient.portrait")), turn == PageTurn::portrait},
                          {q(L10n::t("file.orient.landscape")), turn == PageTurn::landscape}});

    // Print options.
    refreshOptions();

    // The buttons.
    std::string noteText;
    // A layout note takes the place of the failure text; failed_ stays set, so that text appears
    // once the note is gone.
    if (model_.layoutNote.get())
        noteText = L10n::t(*model_.layoutNote.get());
    else if (failed_)
        noteText = L10n::t("file.print.failed");
    note_->setVisible(!noteText.empty());
    PaneText::setText(note_, noteText);
    cancelButton_->setText(q(L10n::t("file.cancel")));
    printButton_->setText(q(PrintFileTexts::printLabel(model_, picked.size())));
    // Printing needs all three at once: a picked printer, a model that is not busy and a page
    // choice that is ready.
    printButton_->setEnabled(!picked.empty() && !model_.busy.get() && pages.ready());
    // The label's width varies with its text, so the layout has to ask for the button's size
    // again.
    printButton_->updateGeometry();
}

} // namespace vantrel
