/*
 * Draws the required-update sheet and keeps it in step with one firmware manager. The constructor
 * builds the parts once; after bind, each connected signal runs redraw, which gathers fresh facts,
 * derives a look from them and hands it to show. What is visible follows from that look alone, and
 * a click on the button goes through action_. Without bind, show and setAction can drive the sheet
 * directly.
 */
#include "Firmware/FwForceView.h"

#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/KitFont.h"
#include "Updates/FwManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

namespace vantrel {

namespace {

// The purple disc with an arrow up to a line.
class UpIcon : public QWidget {
public:
    // The drawing uses fixed coordinates around the centre (28, 28), so the size is fixed and has
    // to change together with them.
    explicit UpIcon(QWidget* parent) : QWidget(parent) { setFixedSize(56, 56); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Kel::purple());
        p.drawEllipse(rect());
        QPen pen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(19, 17), QPointF(37, 17)); // the line
        p.drawLine(QPointF(28, 40), QPointF(28, 23)); // the shaft
        QPainterPath head;
        head.moveTo(20.5, 30.5);
        head.lineTo(28, 23);
        head.lineTo(35.5, 30.5);
        p.drawPath(head);
    }
};

// The white card with its rounded outline.
class SheetCard : public QWidget {
public:
    explicit SheetCard(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset is half the 1.2 pen width, so the outline's outer edge lies on the widget's
        // edge instead of being clipped.
        const QRectF r = QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6);
        p.setBrush(Qt::white);
        p.setPen(QPen(Kel::cardLine(), 1.2));
        p.drawRoundedRect(r, 16, 16);
    }
};

// Plain text is set explicitly because QLabel would otherwise detect markup and interpret it, and
// these labels show names and messages that come from elsewhere.
QLabel* textLabel(QWidget* parent, const QFont& font, const QColor& color) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setFont(font);
    Kel::setTextColor(label, color);
    return label;
}

} // namespace

FwForceView::FwForceView(QWidget* parent) : QWidget(parent) {
    // Keeps mouse events from travelling up to the parent widget, whatever a child of the sheet
    // leaves unhandled.
    setAttribute(Qt::WA_NoMousePropagation);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->addStretch(1);
    auto* middle = new QHBoxLayout;
    outer->addLayout(middle);
    outer->addStretch(1);

    card_ = new SheetCard(this);
    card_->setMaximumWidth(cardMaxWidth);
    card_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    middle->addStretch(1);
    // The 100 to 1 stretch gives the card nearly the full width until its maximum stops it; the
    // side stretches share the rest. With 968 available the card gets 460 and each side about 254.
    middle->addWidget(card_, 100);
    middle->addStretch(1);

    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(26, 24, 26, 24);
    column->setSpacing(0);
    auto* icon = new UpIcon(card_);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(14);
    title_ = textLabel(card_, KitFont::font(19, QFont::Bold), Kel::deep());
    column->addWidget(title_);
    column->addSpacing(10);
    body_ = textLabel(card_, KitFont::font(14), Kel::ink());
    column->addWidget(body_);

    // The row is a widget of its own so that hiding it also removes its top margin; the button row
    // works the same way.
    progressRow_ = new QWidget(card_);
    auto* progress = new QHBoxLayout(progressRow_);
    progress->setContentsMargins(0, 16, 0, 0);
    progress->setSpacing(10);
    bar_ = new QProgressBar(progressRow_);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    QPalette barPalette = bar_->palette();
    barPalette.setColor(QPalette::Highlight, Kel::purple());
    bar_->setPalette(barPalette);
    progress->addWidget(bar_, 1);
    percent_ = new QLabel(progressRow_);
    percent_->setTextFormat(Qt::PlainText);
    percent_->setFont(KitFont::font(13, QFont::DemiBold));
    Kel::setTextColor(percent_, Kel::deep());
    progress->addWidget(percent_);
    column->addWidget(progressRow_);

    status_ = textLabel(card_, KitFont::font(13.5), Kel::deep());
    status_->setContentsMargins(0, 12, 0, 0);
    column->addWidget(status_);

    buttonRow_ = new QWidget(card_);
    auto* buttons = new QHBoxLayout(buttonRow_);
    buttons->setContentsMargins(0, 18, 0, 0);
    // The lambda reads action_ at the time of the click, so bind and setAction can replace the
    // action after the button is built.
    button_ = new KelButton(QString(), true, true, 220, [this] {
        if (action_)
            action_();
    });
    buttons->addStretch(1);
    buttons->addWidget(button_);
    buttons->addStretch(1);
    column->addWidget(buttonRow_);

    // Puts the parts into the state of an empty look, with progress, status and button hidden. It
    // has to come last, since show touches parts created above.
    show(FwSheetLook{});
}

FwForceView::~FwForceView() = default;

// Only the address of fw is kept, so the manager has to outlive its use here. The button's action
// is overwritten, which means a setAction meant to replace it must come after bind.
void FwForceView::bind(FwManager& fw, std::function<std::string()> name) {
    fw_ = &fw;
    name_ = std::move(name);
    action_ = [this] {
        if (fw_)
            fw_->updateNowOrWhenFree();
    };
    // Dropping the stored connections first leaves the list with those of the latest manager only.
    connections_.clear();
    connections_.push_back(fw.ui().connect([this](const FwUi&) { redraw(); }));
    connections_.push_back(fw.forceRev().connect([this](std::int64_t) { redraw(); }));
    connections_.push_back(fw.drive().connect([this](const std::optional<UpdateDrive>&) { redraw(); }));
    connections_.push_back(fw.via().connect([this](const std::string&) { redraw(); }));
    // Shows the manager's current state at once instead of waiting for its first signal.
    redraw();
}

// The values carried by the signals are ignored; the sheet is derived anew from the manager each
// time, so the order in which signals arrive does not matter.
void FwForceView::redraw() {
    if (fw_)
        show(deriveSheet(FwSheetFacts::of(*fw_, name_ ? name_() : std::string())));
}

// A look is complete, not a change to the last one: an absent optional hides its part, even if the
// previous look showed it.
void FwForceView::show(const FwSheetLook& look) {
    look_ = look;
    title_->setText(QString::fromStdString(look.title));
    body_->setText(QString::fromStdString(look.body));
    progressRow_->setVisible(look.progress.has_value());
    if (look.progress && *look.progress < 0) {
        bar_->setRange(0, 0); // a bar without a known amount
        percent_->setVisible(false);
    } else if (look.progress) {
        bar_->setRange(0, 100);
        // QProgressBar ignores a value outside its range, so anything above 100 is capped to still
        // fill the bar. The range is set first because the bar may come from the 0 to 0 state.
        bar_->setValue(std::min(*look.progress, 100));
        percent_->setText(QString::number(*look.progress) + QStringLiteral("%"));
        percent_->setVisible(true);
    }
    status_->setVisible(look.status.has_value());
    status_->setText(QString::fromStdString(look.status.value_or("")));
    Kel::setTextColor(status_, look.error ? Kel::bad() : Kel::deep());
    buttonRow_->setVisible(look.button.has_value());
    button_->setText(QString::fromStdString(look.button.value_or("")));
    update();
}

// The card is a child widget and is painted after this, on top of the backdrop.
void FwForceView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Kel::colorFromHex(backdropColor));
}

// The backdrop takes every click, so nothing below the sheet is reached.
void FwForceView::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void FwForceView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

} // namespace vantrel
