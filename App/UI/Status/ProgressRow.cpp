/*
 * Shows a job's progress as a bar, a page text and a Cancel button, all fed from one StatusModel
 * through ProgressRow::set. The row passes the bar its part of the model, and the bar keeps it for
 * painting. Movement is not stored: each paint reads the clock and derives the band's place from
 * it, so a late or lost frame does not slow the sweep.
 */
#include "Status/ProgressRow.h"

#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/KitFont.h"
#include "Text/L10n.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {
constexpr double referenceDate = 978307200.0;
} // namespace

ProgressBar::ProgressBar(SecondsClock clock, QWidget* parent)
    : QWidget(parent), clock_(std::move(clock)), timer_(new FrameTimer(this, ProgressRow::frameMs)) {
    setFixedHeight(10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Off to match moving_, which starts false; set() switches the timer only when that flag
    // changes.
    timer_->setEnabled(false);
}

double ProgressBar::phase(double seconds) {
    // fmod keeps the sign of its first operand, so a time before the reference gives a negative
    // remainder, which is moved up by one period. A remainder of 0.45 gives a phase of -0.5, and
    // 0.9 gives 0.
    double t = std::fmod(seconds - referenceDate, 1.8);
    if (t < 0)
        t += 1.8;
    return t / 1.8 * 2 - 1;
}

void ProgressBar::set(QColor accent, double fraction, bool indeterminate, bool moving) {
    accent_ = accent;
    // NaN would pass through clamp unchanged, so any value that is not finite counts as no
    // progress, infinity included.
    fraction_ = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
    indeterminate_ = indeterminate;
    if (moving != moving_) {
        moving_ = moving;
        timer_->setEnabled(moving);
    }
    update();
}

double ProgressBar::fillWidth() const {
    return width() * (indeterminate_ ? 1.0 : fraction_);
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QColor track = accent_;
    track.setAlpha(34);
    QPainterPath trackPath;
    trackPath.addRoundedRect(QRectF(0, 0, w, h), h / 2, h / 2);
    p.fillPath(trackPath, track);
    const double fill = fillWidth();
    if (fill <= 0)
        return;
    // The fill grows from the leading edge; its gradient runs from leading to trailing.
    const QRectF box(rtl ? w - fill : 0, 0, fill, h);
    // Turns a position in fill widths, counted from the leading edge, into an x. With a bar 200
    // wide and half full, at(0) is 0 and at(1) is 100; right to left they are 200 and 100.
    auto at = [&](double unit) { return rtl ? box.right() - unit * fill : box.left() + unit * fill; };
    QColor light = accent_;
    light.setAlphaF(0.55f);
    QLinearGradient gradient;
    if (moving_) {
        const double pp = phase(clock_());
        // The gradient is one fill width long and its light middle lies at phase + 0.5. Over a
        // period that middle travels from half a width before the fill to half a width past it, so
        // the jump back happens out of sight. Beyond the gradient's ends the accent colour
        // continues.
        gradient = QLinearGradient(QPointF(at(pp), 0), QPointF(at(pp + 1), 0));
        gradient.setColorAt(0, accent_);
        gradient.setColorAt(0.38, accent_);
        gradient.setColorAt(0.5, light);
        gradient.setColorAt(0.62, accent_);
        gradient.setColorAt(1, accent_);
    } else {
        gradient = QLinearGradient(QPointF(at(0), 0), QPointF(at(1), 0));
        gradient.setColorAt(0, light);
        gradient.setColorAt(1, accent_);
    }
    QPainterPath fillPath;
    // A fill narrower than the bar's height gets a smaller horizontal radius: 4 wide and 10 high
    // gives radii of 2 and 5.
    fillPath.addRoundedRect(box, std::min(h, fill) / 2, h / 2);
    p.setOpacity(indeterminate_ ? 0.45 : 1.0);
    p.fillPath(fillPath, gradient);
}

ProgressRow::ProgressRow(std::function<void(const std::string&)> onCancel, SecondsClock clock,
                         QWidget* parent)
    : QWidget(parent), onCancel_(std::move(onCancel)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 12, 0, 0);
    row->setSpacing(12);
    bar_ = new ProgressBar(std::move(clock), this);
    pages_ = new QLabel(this);
    pages_->setTextFormat(Qt::PlainText);
    pages_->setFont(KitFont::font(12.5, QFont::DemiBold));
    pages_->setMinimumWidth(64);
    pages_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    Kel::setTextColor(pages_, Kel::ink2());
    // The button is made once and reads cancelId_ at the click, so it acts on the job of the
    // latest set().
    cancel_ = new SmallButton(QString(), true, [this] {
        if (cancelId_ && onCancel_)
            onCancel_(*cancelId_);
    });
    cancel_->setParent(this);
    row->addWidget(bar_, 1);
    row->addWidget(pages_);
    row->addWidget(cancel_);
    setMaximumWidth(540);
}

void ProgressRow::set(const StatusModel& m) {
    bar_->set(Kel::colorFromHex(m.accent), m.fraction, m.indeterminate, m.barMoving);
    pages_->setFont(KitFont::font(12.5, QFont::DemiBold));
    pages_->setText(QString::fromStdString(m.pagesText));
    pages_->setVisible(!m.pagesText.empty());
    cancelId_ = m.cancelId;
    // Set on every call, so the text follows a language change.
    cancel_->setText(QString::fromStdString(L10n::t("job.cancel")));
    cancel_->setEnabled(m.cancelEnabled);
    // Without an id the button is hidden; with one it may still show disabled.
    cancel_->setVisible(m.cancelId.has_value());
}

} // namespace vantrel
