/*
 * Covers a window with a dimming layer while a print job waits for its stack to be turned, and
 * passes one button press back to the job source. `DuplexGuide::refresh` decides whether a layer
 * exists and for which job, and nothing here polls, so the caller has to call it whenever the
 * waiting job may have changed. A layer builds one card, whose clock start gives the loop time to
 * the picture, the dot and the halo. A press travels from the button through the card to the
 * callback given at construction, and the button keeps the sent state.
 */
#include "Pictures/DuplexOverlay.h"

#include "Art/DuplexStageArt.h"
#include "Kit/Kel.h"
#include "Kit/KitFont.h"
#include "Pictures/DuplexStage.h"
#include "Text/L10n.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>
#include <cstdlib>

namespace vantrel {

namespace {

QString textOf(const char* key) {
    return QString::fromStdString(L10n::t(key));
}

QLabel* wrapped(const char* key, double size, std::uint32_t argb, QWidget* parent) {
    auto* label = new QLabel(textOf(key), parent);
    // Plain text keeps characters such as < or & in a translation from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setFont(KitFont::font(size, QFont::Normal));
    Kel::setTextColor(label, Kel::colorFromHex(argb));
    return label;
}

// The blinking dot before the title.
class Indicator : public QWidget {
public:
    Indicator(const DuplexCard* card, QWidget* parent) : QWidget(parent), card_(card) {
        setFixedSize(19, 19);
    }

protected:
    // The pale disc stays in both phases and the solid dot comes and goes on top of it. The dot is
    // centred: 4 + 11 + 4 = 19.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Kel::colorFromHex(0x2E2B6CB0));
        p.drawEllipse(QRectF(0, 0, 19, 19));
        if (DuplexStageArt::indicatorOn(card_->t())) {
            p.setBrush(Kel::colorFromHex(0xFF2B6CB0));
            p.drawEllipse(QRectF(4, 4, 11, 11));
        }
    }

private:
    const DuplexCard* card_;
};

// The picture's frame: a soft gradient behind it, clipped to rounded corners.
class StageFrame : public QWidget {
public:
    explicit StageFrame(QWidget* parent) : QWidget(parent) {}

protected:
    // The corners come from filling a rounded path. That path is no clip for the stage, a child
    // widget that paints over this background.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath round;
        round.addRoundedRect(QRectF(rect()), 12, 12);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, Kel::colorFromHex(0xFFF6F1F7));
        g.setColorAt(0.7, Qt::white);
        g.setColorAt(1, Qt::white);
        p.fillPath(round, g);
    }
};

// The halo behind the button, shown from the finger's press until just before the loop fades out.
class Halo : public QWidget {
public:
    Halo(const DuplexCard* card, QWidget* parent) : QWidget(parent), card_(card) {}

protected:
    void paintEvent(QPaintEvent*) override {
        // A sent button turns the halo off for good, even though the loop goes on playing behind
        // it.
        if (card_->sent() || !DuplexStageArt::halo(card_->t())) {
            return;
        }
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath round;
        round.addRoundedRect(QRectF(rect()), 16, 16);
        p.fillPath(round, Kel::colorFromHex(0x2E93278F));
    }

private:
    const DuplexCard* card_;
};

} // namespace

DuplexButton::DuplexButton(QWidget* parent) : QAbstractButton(parent) {
    setText(textOf("dup.go"));
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(44);
    setCursor(Qt::PointingHandCursor);
}

// One way: nothing sets `sent_` back, so a button that can be pressed again means a new card.
// Disabling also makes Qt drop later clicks.
void DuplexButton::setSent() {
    sent_ = true;
    setText(textOf("dup.going"));
    setEnabled(false);
    update();
}

void DuplexButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath round;
    round.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(round, sent_ ? Kel::colorFromHex(0xFFB48AB2) : Kel::purple());
    p.setPen(Qt::white);
    p.setFont(KitFont::font(15, QFont::DemiBold));
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

// The keys act on the way down and the base class is not called, so the release cannot click a
// second time. Auto-repeat is skipped so that a held key counts as one press.
void DuplexButton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (!event->isAutoRepeat()) {
            click();
        }
        event->accept();
        return;
    default:
        event->accept(); // nothing reaches the window beneath
    }
}

void DuplexButton::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
}

// `start_` is initialised by calling `clock_`, so `clock_` has to stay declared before `start_` in
// the class; members are initialised in declaration order, whatever the list here says.
DuplexCard::DuplexCard(std::optional<double> frozenAt, std::function<void()> onGo, SecondsClock clock,
                       QWidget* parent)
    : QWidget(parent), frozenAt_(frozenAt), onGo_(std::move(onGo)), clock_(std::move(clock)),
      start_(clock_()) {
    setFixedWidth(430);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 16);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setSpacing(9);
    indicator_ = new Indicator(this, this);
    auto* title = new QLabel(textOf("dup.title"), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(KitFont::font(19, QFont::Bold));
    Kel::setTextColor(title, Kel::deep());
    header->addWidget(indicator_, 0, Qt::AlignVCenter);
    header->addWidget(title, 1, Qt::AlignVCenter);
    column->addLayout(header);

    column->addSpacing(8);
    auto* frame = new StageFrame(this);
    // The card's width less its two side margins of 18 gives 394, and integer division gives the
    // height 394 * 330 / 460 = 282.
    const int innerWidth = 430 - 36;
    frame->setFixedSize(innerWidth, innerWidth * 330 / 460);
    stage_ = new DuplexStage(frame);
    stage_->setGeometry(frame->rect());
    column->addWidget(frame);
    column->addSpacing(4);

    column->addSpacing(6);
    auto* line = wrapped("dup.line", 14, 0xFF3B3340, this);
    line->setContentsMargins(2, 0, 2, 0);
    column->addWidget(line);
    column->addSpacing(14);

    // The halo is the button's parent, so it paints beneath it. The margins of 4 leave a rim round
    // the button, and the halo's corner radius of 16 is the button's 12 plus that rim.
    halo_ = new Halo(this, this);
    auto* haloLayout = new QVBoxLayout(halo_);
    haloLayout->setContentsMargins(4, 4, 4, 4);
    button_ = new DuplexButton(halo_);
    haloLayout->addWidget(button_);
    column->addWidget(halo_);
    connect(button_, &QAbstractButton::clicked, this, [this] { press(); });

    column->addSpacing(8);
    column->addWidget(wrapped("dup.alt", 12.5, 0xFF6B6170, this));

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 64));
    setGraphicsEffect(shadow);

    timer_ = new FrameTimer(this, frameMs);
    timer_->setTick([this] { tick(); });
    timer_->setEnabled(!frozenAt_);
    // Sets the first frame by hand: a still card gets no ticks at all, and a live one would show
    // time 0 until its first tick.
    stage_->setTime(t());
}

// A frozen time is returned as given, without going through `loopTime`; a live one is the seconds
// since this card was built, folded into the loop.
double DuplexCard::t() const {
    if (frozenAt_) {
        return *frozenAt_;
    }
    return DuplexStageArt::loopTime(clock_() - start_);
}

// The button is marked before the callback runs, so a press made from inside the callback stops at
// the check above. The callback comes last, and no member of the card is read after it.
void DuplexCard::press() {
    if (button_->sent()) {
        return;
    }
    button_->setSent();
    halo_->update();
    if (onGo_) {
        onGo_();
    }
}

// Runs in place of the timer's default repaint, so the card itself is not asked to redraw. The
// stage is handed its time, while the dot and the halo ask the card for it when they paint.
void DuplexCard::tick() {
    stage_->setTime(t());
    indicator_->update();
    halo_->update();
}

void DuplexCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath round;
    // A 1-wide stroke reaches half a unit to each side of its path, so the inset of 0.5 keeps the
    // border inside the widget.
    round.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    p.fillPath(round, Qt::white);
    p.strokePath(round, QPen(Kel::colorFromHex(0x1F93278F), 1));
}

DuplexOverlay::DuplexOverlay(QWidget* window, std::optional<double> frozenAt, std::function<void()> onGo,
                             SecondsClock clock)
    : QWidget(window), still_(frozenAt.has_value()) {
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    card_ = new DuplexCard(frozenAt, std::move(onGo), std::move(clock), this);
    // The filter is how the layer learns of the window's size changes, since a child widget is not
    // resized along with its parent.
    window->installEventFilter(this);
    layOut();
    show();
    raise();
    card_->button()->setFocus(Qt::OtherFocusReason);
}

// Needs `card_`, so the constructor calls it after creating the card. A window 1000 wide puts the
// card at x = (1000 - 430) / 2 = 285. In a window narrower than the card x turns negative, and the
// card is cut on both sides.
void DuplexOverlay::layOut() {
    setGeometry(parentWidget()->rect());
    card_->adjustSize();
    const QSize size = card_->sizeHint().expandedTo(card_->minimumSizeHint());
    card_->setGeometry(
        QRect(QPoint((width() - 430) / 2, (height() - size.height()) / 2), QSize(430, size.height())));
}

bool DuplexOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        layOut();
    }
    // The resize is watched, not consumed, so the window still handles it.
    return QWidget::eventFilter(watched, event);
}

void DuplexOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // 0.45 * 255 = 114.75, which rounds to an alpha of 115.
    p.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(std::lround(0.45 * 255))));
}

// This and the next three handlers accept the event and do nothing, so a click or scroll beside
// the card neither acts nor travels on to the window.
void DuplexOverlay::mousePressEvent(QMouseEvent* event) {
    event->accept();
}
void DuplexOverlay::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}
void DuplexOverlay::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}
void DuplexOverlay::wheelEvent(QWheelEvent* event) {
    event->accept();
}

void DuplexOverlay::keyPressEvent(QKeyEvent* event) {
    if (still_ && event->key() == Qt::Key_Escape && onClose_) {
        onClose_();
    }
    event->accept();
}

// Keeps Tab and Shift+Tab inside the layer. Returning true tells Qt that the move is done, so it
// does not look for the next widget in the window beneath.
bool DuplexOverlay::focusNextPrevChild(bool) {
    card_->button()->setFocus(Qt::TabFocusReason);
    return true;
}

// `jobs` is kept by reference and used both by `refresh` and by the button's callback, so it has
// to outlive the guide.
DuplexGuide::DuplexGuide(QWidget* window, DuplexJobs& jobs, SecondsClock clock)
    : window_(window), jobs_(jobs), clock_(std::move(clock)) {}

DuplexGuide::~DuplexGuide() {
    delete overlay_;
}

// The whole text has to be consumed: "4" gives 4, while "4s" gives nothing because parsing stops
// at the s. Empty text is turned away first, as `strtod` would stop at its start, which is also
// its end, and it would pass as 0. "inf" and "nan" parse but fail the finite check.
std::optional<double> DuplexGuide::stillAt(const std::optional<std::string>& startDuplex) {
    if (!startDuplex || startDuplex->empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(startDuplex->c_str(), &end);
    if (end != startDuplex->c_str() + startDuplex->size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

void DuplexGuide::refresh(const std::optional<std::string>& startDuplex) {
    const std::optional<std::string> job = jobs_.flipJob();
    if (job) {
        // The same job keeps its layer, so repeated calls neither restart the loop nor enable a
        // pressed button again.
        if (overlay_ && shownJob_ == job) {
            return;
        }
        delete overlay_;
        shownJob_ = job;
        // The callback holds its own copy of the id, so it goes on naming this card's job whatever
        // `shownJob_` holds later.
        const std::string id = *job;
        overlay_ = new DuplexOverlay(
            window_, std::nullopt, [this, id] { jobs_.continueDuplex(id); }, clock_);
        return;
    }
    std::optional<double> still;
#ifndef NDEBUG
    // A way to look at any moment of the picture, for developers only: a stray value in a release build
    // would leave the window behind a layer whose button does nothing.
    if (!stillClosed_) {
        still = stillAt(startDuplex);
    }
#else
    (void)startDuplex;
#endif
    if (still) {
        // A layer without a `shownJob_` is the still picture. It stays as it is even when the
        // setting has changed to another time.
        if (overlay_ && !shownJob_) {
            return;
        }
        delete overlay_;
        shownJob_.reset();
        overlay_ = new DuplexOverlay(
            window_, still, [] {}, clock_);
        overlay_->setOnClose([this] {
            stillClosed_ = true;
            // The close callback runs inside the layer's own key handler, which still uses the
            // event afterwards, so the deletion waits for the event loop. The pointer is cleared
            // now so that `refresh` sees no layer in the meantime.
            overlay_->deleteLater();
            overlay_ = nullptr;
        });
        return;
    }
    // Neither a job nor a still picture is wanted. Clearing `shownJob_` matters to the still
    // branch, which reads an empty one as its own layer.
    delete overlay_;
    overlay_ = nullptr;
    shownJob_.reset();
}

} // namespace vantrel
