// The options pane's print options: the header that opens them (marked when they differ from the
// defaults), the darkness, the fit and margin of borderless pages, and resetting or saving them.
#include "Kit/Kel.h"
#include "Kit/KitFont.h"
#include "Kit/TickSlider.h"
#include "PrintFile/OptionsPane.h"
#include "PrintFile/PaneControls.h"
#include "PrintFile/PaneText.h"
#include "PrintFile/PrintFileTexts.h"
#include "Text/L10n.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace vantrel {

using PaneControls::BoxField;
using PaneControls::link;
using PaneControls::mirrored;
using PaneControls::PaintedButton;
using PaneControls::sizeLink;

// Builds the section's widgets once and wires them to the model. The label texts, the visibility
// of the rows and the enabled state of the links are left to refreshOptions, so this must run
// before the first refresh, which uses the pointers set here without a check.
void OptionsPane::buildOptions(QVBoxLayout* column) {
    auto* w = section(column);
    // The cast is unchecked, so section() has to hand back a widget whose layout is a QVBoxLayout.
    auto* l = static_cast<QVBoxLayout*>(w->layout());
    // The header paints its text, arrow and badge straight from the model and keeps no copy of
    // them. A change therefore shows only after a repaint, which refreshOptions requests.
    optHeader_ = new PaintedButton(
        [this](QPainter& p, const PaintedButton& b) {
            const QFont font = KitFont::font(11, QFont::DemiBold);
            p.setFont(font);
            p.setPen(Kel::factLabel());
            const QString text = PaneText::upper(L10n::t("file.options"));
            const int textWidth = p.fontMetrics().horizontalAdvance(text);
            // The top 16 pixels of the button are empty space that still belongs to it. The texts
            // are centred in the 20 pixels below.
            const QRect top(0, 16, b.width(), b.height() - 16);
            p.drawText(mirrored(&b, QRect(0, top.top(), textWidth, top.height())),
                       Qt::AlignVCenter | Qt::AlignLeading, text);
            p.setFont(KitFont::font(9));
            p.drawText(mirrored(&b, QRect(textWidth + 6, top.top(), 14, top.height())),
                       Qt::AlignVCenter | Qt::AlignLeading,
                       model_.optOpen.get() ? QString(QChar(0x25BC)) : QString(QChar(0x25B6)));
            if (model_.differs()) {
                const QFont badgeFont = KitFont::font(11, QFont::DemiBold);
                const QString badge = q(L10n::t("file.options.changed"));
                // The badge is its text plus 8 pixels at each side, set against the far edge. In a
                // header 300 wide, a 50 pixel text gives a box 66 wide at x 234. It is 18 high, so
                // the radius of 9 rounds its ends fully.
                const int bw = QFontMetrics(badgeFont).horizontalAdvance(badge) + 16;
                const QRect box =
                    mirrored(&b, QRect(b.width() - bw, top.top() + (top.height() - 18) / 2, bw, 18));
                QPainterPath capsule;
                capsule.addRoundedRect(QRectF(box), 9, 9);
                p.fillPath(capsule, Kel::colorFromHex(0xFFFFF3E0));
                p.setFont(badgeFont);
                p.setPen(Kel::amberText());
                p.drawText(box, Qt::AlignCenter, badge);
            }
        },
        {300, 16 + 20}, [this] { model_.optOpen.set(!model_.optOpen.get()); }, w);
    optHeader_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    l->addWidget(optHeader_);
    optHint_ = PaneText::label(w, 11.5, QFont::Normal, Kel::muted(), true);
    optHint_->setContentsMargins(0, 3, 0, 0);
    l->addWidget(optHint_);

    // The options below the hint share this one parent, so opening and closing the section is a
    // single setVisible in refreshOptions.
    optRows_ = new QWidget(w);
    auto* rows = new QVBoxLayout(optRows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    l->addWidget(optRows_);
    auto* darkRow = new QHBoxLayout;
    darkRow->setContentsMargins(0, 10, 0, 0);
    darknessText_ = PaneText::label(optRows_, 13, QFont::Normal, Kel::ink());
    darknessValue_ = PaneText::label(optRows_, 13, QFont::DemiBold, Kel::deep());
    darkRow->addWidget(darknessText_, 1);
    darkRow->addWidget(darknessValue_);
    rows->addLayout(darkRow);
    rows->addSpacing(2);
    slider_ = new TickSlider(-5, 5, 0, {}, optRows_);
    // setValue in refreshOptions also raises this signal. The comparison with the model ends that
    // round trip, so only a move the model does not know yet is written back.
    QObject::connect(slider_, &QAbstractSlider::valueChanged, this, [this](int value) {
        if (value == model_.opt.get().darkness)
            return;
        // setOpt takes the whole set of options, so a copy is changed in one field and handed back
        // with the others as they were.
        JobPrintOptions o = model_.opt.get();
        o.darkness = value;
        model_.setOpt(o);
    });
    rows->addWidget(slider_);
    darknessHint_ = PaneText::label(optRows_, 11.5, QFont::Normal, Kel::muted(), true);
    darknessHint_->setContentsMargins(0, 2, 0, 0);
    rows->addWidget(darknessHint_);

    bleedBlock_ = new QWidget(optRows_);
    auto* bleed = new QVBoxLayout(bleedBlock_);
    bleed->setContentsMargins(0, 8, 0, 0);
    bleed->setSpacing(0);
    // The new value is the opposite of the model's, not of what the row shows. The row's mark
    // follows when refreshOptions calls set.
    fit_ = new CheckRow(
        [this] {
            JobPrintOptions o = model_.opt.get();
            o.fullBleedFit = !o.fullBleedFit;
            model_.setOpt(o);
        },
        bleedBlock_);
    bleed->addWidget(fit_);
    marginRow_ = new QWidget(bleedBlock_);
    auto* margin = new QHBoxLayout(marginRow_);
    margin->setContentsMargins(26, 4, 0, 0);
    margin->setSpacing(10);
    marginText_ = PaneText::label(marginRow_, 12.5, QFont::Normal, Kel::colorFromHex(0xFF444444));
    marginField_ = new BoxField(14, QFont::Normal, marginRow_);
    marginField_->setObjectName(QStringLiteral("marginField"));
    marginField_->setAlignment(Qt::AlignCenter);
    marginField_->setTextMargins(0, 5, 0, 5);
    marginField_->setFixedWidth(56);
    marginField_->installEventFilter(this);
    // textEdited fires for the user's edits but not for setText, so the text refreshOptions writes
    // into the field is not taken for typing. The refresh afterwards brings the note below the
    // field in line with what was just typed.
    QObject::connect(marginField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_.typedMargin(text.toStdString());
        refresh();
    });
    margin->addWidget(marginText_);
    margin->addWidget(marginField_);
    margin->addStretch();
    bleed->addWidget(marginRow_);
    bleedNote_ = PaneText::label(bleedBlock_, 11.5, QFont::Normal, Kel::muted(), true);
    bleedNote_->setObjectName(QStringLiteral("bleedNote"));
    bleedNote_->setContentsMargins(26, 4, 0, 0);
    bleed->addWidget(bleedNote_);
    rows->addWidget(bleedBlock_);

    auto* links = new QHBoxLayout;
    links->setContentsMargins(0, 12, 0, 0);
    links->setSpacing(18);
    reset_ = link([this] { model_.resetOpt(); }, optRows_);
    save_ = link([this] { model_.saveOpt(); }, optRows_);
    links->addWidget(reset_);
    links->addWidget(save_);
    links->addStretch();
    rows->addLayout(links);
    saved_ = PaneText::label(optRows_, 12, QFont::Normal, Kel::colorFromHex(0xFF2E9E44), true);
    saved_->setContentsMargins(0, 6, 0, 0);
    rows->addWidget(saved_);
}

// Copies the model's state and the current language's texts into the widgets. It may run at any
// time, even while the user types or drags, because the slider and the margin field are written
// only when they differ from the model.
void OptionsPane::refreshOptions() {
    const JobPrintOptions& o = model_.opt.get();
    const bool differs = model_.differs();
    optHeader_->update();
    PaneText::setText(optHint_, L10n::t("file.options.hint"));
    optRows_->setVisible(model_.optOpen.get());
    PaneText::setText(darknessText_, L10n::t("settings.darkness"));
    PaneText::setText(darknessValue_, PrintFileTexts::darkness(o.darkness));
    // With darkness 3 in the model and the slider at 0, setValue(3) signals 3 at once. The handler
    // finds the same 3 in the model and returns.
    if (slider_->value() != o.darkness)
        slider_->setValue(static_cast<int>(o.darkness));
    PaneText::setText(darknessHint_, L10n::t("settings.darkness.hint"));
    // The fit, the margin and their note are offered for PDF documents only. The margin row inside
    // the block also needs the fit to be on.
    bleedBlock_->setVisible(model_.pick().kind == JobDoc::pdf);
    fit_->set(q(L10n::t("settings.fullbleed")), {}, o.fullBleedFit);
    marginRow_->setVisible(o.fullBleedFit);
    PaneText::setText(marginText_, L10n::t("settings.fullbleed.margin"));
    // QLineEdit::setText moves the cursor to the end, so writing an equal text again would disturb
    // someone editing in the middle of the number.
    if (marginField_->text().toStdString() != model_.marginText.get())
        marginField_->setText(q(model_.marginText.get()));
    const auto note = PrintFileTexts::bleedNote(model_);
    // Without a note the label is hidden as well as emptied, so its top margin takes no space.
    bleedNote_->setVisible(note.has_value());
    PaneText::setText(bleedNote_, note.value_or(""));
    // The two links are kept under a more general type. These casts rely on link() in buildOptions
    // having made them PaintedButtons.
    sizeLink(static_cast<PaintedButton*>(reset_), L10n::t("file.options.reset"));
    sizeLink(static_cast<PaintedButton*>(save_), L10n::t("file.options.save"));
    // Resetting and saving are possible only while the options differ from the defaults, the same
    // condition that puts the badge in the header.
    reset_->setEnabled(differs);
    save_->setEnabled(differs);
    // optSaved holds a text's key rather than the text, so the message is looked up at each
    // refresh and follows a change of language.
    saved_->setVisible(model_.optSaved.get().has_value());
    PaneText::setText(saved_, model_.optSaved.get() ? L10n::t(*model_.optSaved.get()) : "");
}

} // namespace vantrel
