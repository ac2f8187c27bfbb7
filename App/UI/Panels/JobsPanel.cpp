/*
 * Builds the list of printers with their jobs and, on request, brings one printer's group into
 * view with a fading flash behind it. The constructor makes a header and one row per job for each
 * group, choosing the row by whether the job failed. Button handlers copy the callbacks and ids
 * they need, so the `Actions` passed in may go away after construction. The flash is computed from
 * the clock and a start time, and a timer asks for repaints until it reaches zero. Scrolling waits
 * for `showEvent`, which calls `bringIn` to settle the layout first.
 */
#include "Panels/JobsPanel.h"

#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/KitFont.h"
#include "Pictures/FrameTimer.h"
#include "Text/L10n.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

namespace vantrel {

namespace {

// The flash colour; `GroupBox` sets its strength.
constexpr Palette::Argb amber = 0xFFE88A1A;

QString qs(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

class Dot : public QWidget {
public:
    // 9 for the dot and 8 for the gap to the name. `groupHeader` indents its further lines by the
    // same 17, so they start under the name.
    Dot(const QColor& color, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(9 + 8, 9); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        p.drawEllipse(QRectF(layoutDirection() == Qt::RightToLeft ? 8 : 0, 0, 9, 9));
    }

private:
    QColor color_;
};

// The job icons: a document on a soft circle, or "!" for a failed job; in a 38-wide slot.
class JobIcon : public QWidget {
public:
    JobIcon(bool failed, QWidget* parent) : QWidget(parent), failed_(failed) { setFixedSize(38, 26); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The circle sits at the leading edge, at x 0 or, right to left, at x 12. The 12 pixels
        // left over are the gap to the text.
        const double x = layoutDirection() == Qt::RightToLeft ? 38 - 26 : 0;
        const QRectF circle(x, 0, 26, 26);
        p.setPen(Qt::NoPen);
        p.setBrush(Kel::colorFromHex(failed_ ? 0xFFFBE4E1 : 0xFFEFE9F0));
        p.drawEllipse(circle);
        if (failed_) {
            p.setFont(KitFont::font(12, QFont::Bold));
            p.setPen(Kel::bad());
            p.drawText(circle, Qt::AlignCenter, QStringLiteral("!"));
            return;
        }
        // A filled page with a folded corner, 11 high.
        const QPointF c = circle.center();
        const double h = 11;
        const double w = 8.5;
        const double fold = 3;
        QPainterPath page;
        // Drawn clockwise from the top left. Around the centre (13, 13) the page runs from (8.75,
        // 7.5) to (17.25, 18.5), and the cut corner goes from (14.25, 7.5) to (17.25, 10.5).
        page.moveTo(c.x() - w / 2, c.y() - h / 2);
        page.lineTo(c.x() + w / 2 - fold, c.y() - h / 2);
        page.lineTo(c.x() + w / 2, c.y() - h / 2 + fold);
        page.lineTo(c.x() + w / 2, c.y() + h / 2);
        page.lineTo(c.x() - w / 2, c.y() + h / 2);
        page.closeSubpath();
        p.setBrush(Kel::deep());
        p.drawPath(page);
    }

private:
    bool failed_;
};

// The frame of a job row: tinted for this computer's live jobs, white with a red outline for failed ones.
class RowShell : public QWidget {
public:
    RowShell(bool mine, std::optional<QColor> line, QWidget* parent)
        : QWidget(parent), mine_(mine), line_(line) {
        setMinimumHeight(50);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // An outline colour given by the caller wins over the one that follows from `mine_`.
        const QColor edge = line_ ? *line_ : (mine_ ? Kel::colorFromHex(0xFFE3CFE2) : Kel::line());
        p.setPen(QPen(edge, 1));
        p.setBrush(mine_ ? Kel::tint() : QColor(Qt::white));
        // Moved in by half the pen's width, so the outline is not cut at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }

private:
    bool mine_;
    std::optional<QColor> line_;
};

// Two buttons on one line at the trailing side, 8 apart, when the row is wide enough for them;
// otherwise one above the other, trailing-aligned, 6 apart.
class ButtonPair : public QWidget {
public:
    ButtonPair(QWidget* first, QWidget* second, QWidget* parent)
        : QWidget(parent), first_(first), second_(second) {
        // The buttons arrive without a parent. From here the pair owns them and places them itself
        // in `resizeEvent`, with no layout.
        first_->setParent(this);
        second_->setParent(this);
        setObjectName(QStringLiteral("buttonPair"));
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Without this flag the surrounding layout would not ask `heightForWidth`, and stacked
        // buttons would not get their second line.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // Buttons 80 and 70 wide need 158 with the gap: at 158 they share a line, at 157 they stack.
    bool sideBySide(int width) const { return width >= wide(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const int a = first_->sizeHint().height();
        const int b = second_->sizeHint().height();
        return sideBySide(width) ? std::max(a, b) : a + stackGap + b;
    }
    QSize sizeHint() const override { return {wide(), heightForWidth(wide())}; }
    QSize minimumSizeHint() const override {
        // The wider button alone sets the minimum, so a layout may shrink the pair below the width
        // of one line. The height returned with it is that of the arrangement at this width.
        const int narrow = std::max(first_->sizeHint().width(), second_->sizeHint().width());
        return {narrow, heightForWidth(narrow)};
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        const QSize a = first_->sizeHint();
        const QSize b = second_->sizeHint();
        QRect one;
        QRect two;
        if (sideBySide(width())) {
            // Positions are worked out for left to right, starting from the right edge: the second
            // button goes outermost and the first to its left.
            two = QRect(width() - b.width(), 0, b.width(), b.height());
            one = QRect(two.left() - lineGap - a.width(), 0, a.width(), a.height());
        } else {
            one = QRect(width() - a.width(), 0, a.width(), a.height());
            two = QRect(width() - b.width(), a.height() + stackGap, b.width(), b.height());
        }
        // Mirrors the rectangle in right-to-left layout, which moves the buttons to the left edge
        // and swaps their order on a shared line.
        first_->setGeometry(QStyle::visualRect(layoutDirection(), rect(), one));
        second_->setGeometry(QStyle::visualRect(layoutDirection(), rect(), two));
    }

private:
    static constexpr int lineGap = 8;
    static constexpr int stackGap = 6;
    int wide() const { return first_->sizeHint().width() + lineGap + second_->sizeHint().width(); }

    QWidget* first_;
    QWidget* second_;
};

QHBoxLayout* shellLayout(QWidget* shell) {
    auto* line = new QHBoxLayout(shell);
    line->setContentsMargins(12, 9, 12, 9);
    line->setSpacing(0);
    return line;
}

// The row of a job that has not failed, with its status line and a cancel button. The button stays
// in place when cancelling is not possible and is merely disabled.
QWidget* jobRow(const std::shared_ptr<JobRecord>& job, const JobsPanel::Actions& actions, QWidget* parent) {
    const auto view = JobsRows::jobLine(*job);
    auto* shell = new RowShell(true, std::nullopt, parent);
    shell->setObjectName(qs("job:" + job->id()));
    auto* line = shellLayout(shell);
    line->addWidget(new JobIcon(false, shell), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    column->addWidget(new LineText(job->name(), KitFont::font(13, QFont::DemiBold), Kel::ink(), shell));
    column->addWidget(new LineText(view.status, KitFont::font(12),
                                   view.attention ? Kel::amberText() : Kel::muted(), shell));
    line->addLayout(column, 1);
    line->addSpacing(12);
    // Id and callback are copied into the handler, which runs long after the `actions` reference
    // has served its purpose. An unset callback makes the click do nothing.
    const std::string id = job->id();
    auto onCancel = actions.onCancel;
    line->addWidget(new SmallButton(qs(L10n::t("job.cancel")), view.cancelEnabled,
                                    [onCancel, id] {
                                        if (onCancel)
                                            onCancel(id);
                                    }),
                    0, Qt::AlignVCenter);
    return shell;
}

// The row of a failed job. Its buttons depend on `lostSheets`: if set, reprint and dismiss go
// below the text, otherwise retry, where allowed, and dismiss stand in a column beside it.
QWidget* failedRow(const std::shared_ptr<JobRecord>& job, const JobsPanel::Actions& actions,
                   QWidget* parent) {
    const auto view = JobsRows::failedLine(*job);
    auto* shell = new RowShell(false, Kel::colorFromHex(0xFFF1C4BE), parent);
    shell->setObjectName(qs("failed:" + job->id()));
    auto* line = shellLayout(shell);
    line->addWidget(new JobIcon(true, shell), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    column->addWidget(new LineText(job->name(), KitFont::font(13, QFont::DemiBold), Kel::ink(), shell));
    // Reason and detail are joined as they come, with no separator added here.
    column->addWidget(wrappedText(qs(view.reason + view.detail), KitFont::font(12), Kel::bad(), shell));
    if (view.advice)
        column->addWidget(wrappedText(qs(*view.advice), KitFont::font(12), Kel::muted(), shell));
    const std::string id = job->id();
    auto button = [&](const char* key, std::function<void()> action) {
        return new SmallButton(qs(L10n::t(key)), true, std::move(action));
    };
    auto onDismiss = actions.onDismiss;
    // Shared by both button arrangements below, so dismissing works the same in either.
    auto dismiss = [onDismiss, id] {
        if (onDismiss)
            onDismiss(id);
    };
    // Returns early, so `view.retry` has no effect on a row with lost sheets. The pair goes inside
    // the text column, whose width decides whether the two buttons fit on one line.
    if (view.lostSheets) {
        column->addSpacing(7);
        auto onReprint = actions.onReprint;
        column->addWidget(new ButtonPair(button("job.reprint",
                                                [onReprint, id] {
                                                    if (onReprint)
                                                        onReprint(id);
                                                }),
                                         button("job.dismiss", dismiss), shell));
        line->addLayout(column, 1);
        return shell;
    }
    line->addLayout(column, 1);
    line->addSpacing(12);
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(6);
    if (view.retry) {
        auto onRetry = actions.onRetry;
        // Retry hands over the record itself, unlike the other actions, which pass an id. The
        // captured shared pointer keeps the record alive as long as the button's handler exists.
        buttons->addWidget(button("job.retry", [onRetry, job] {
            if (onRetry)
                onRetry(job);
        }));
    }
    buttons->addWidget(button("job.dismiss", dismiss));
    line->addLayout(buttons);
    return shell;
}

// The top line holds dot, name, viewing text and count; state and advice follow below it when
// present.
QWidget* groupHeader(const JobGroup& group, const std::string& name, QWidget* parent) {
    const auto h = JobsRows::header(group, name);
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(4, 4, 4, 6);
    column->setSpacing(1);
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    top->addWidget(new Dot(Kel::colorFromHex(h.dot), box), 0, Qt::AlignVCenter);
    top->addWidget(new LineText(h.name, KitFont::font(13.5, QFont::DemiBold), Kel::ink(), box));
    if (!h.viewing.empty())
        top->addWidget(new LineText(h.viewing, KitFont::font(13.5), Kel::muted(), box));
    // Pushes the count to the trailing edge, and the 8 after it remain as a gap when the line is
    // full.
    top->addStretch(1);
    top->addSpacing(8);
    top->addWidget(new LineText(h.count, KitFont::font(11.5), Kel::muted(), box));
    column->addLayout(top);
    // Puts a widget on a line of its own, level with the name above.
    auto indented = [&](QWidget* w) {
        auto* line = new QHBoxLayout;
        line->setContentsMargins(17, 0, 0, 0);
        line->addWidget(w, 1);
        column->addLayout(line);
    };
    if (h.state)
        indented(new LineText(h.state->text,
                              KitFont::font(12, h.state->semibold ? QFont::DemiBold : QFont::Normal),
                              Kel::colorFromHex(h.state->color), box));
    if (h.advice)
        indented(wrappedText(qs(*h.advice), KitFont::font(12), Kel::muted(), box));
    return box;
}

// A printer's group; the revealed one carries the flash behind it.
class GroupBox : public QWidget {
public:
    GroupBox(std::function<double()> flash, QWidget* parent) : QWidget(parent), flash_(std::move(flash)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        // The strength is asked for at paint time and not stored, so a repaint is all that is
        // needed to move the flash on. A group without a callback paints nothing.
        const double f = flash_ ? flash_() : 0;
        if (f <= 0)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = Kel::colorFromHex(amber);
        // The tint is at most about a third opaque at a strength of 1; at 0.5 the alpha is 0.165.
        c.setAlphaF(static_cast<float>(f * 0.33));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // Stops 8 short of the bottom, which leaves out the bottom margin of the group's layout.
        p.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -8), 10, 10);
    }

private:
    std::function<double()> flash_;
};

QWidget* jobsHead() {
    auto* head = new QWidget;
    auto* line = new QHBoxLayout(head);
    line->setContentsMargins(10, 6, 8, 6);
    line->addWidget(new PanelTitle(L10n::t("jobs.title"), head), 1);
    return head;
}

} // namespace

// The shell starts with no content because the list needs members of this class: the revealed
// group's callback calls `flash` on the panel. `setContent` supplies the list once it is complete.
JobsPanel::JobsPanel(const std::vector<JobGroup>& groups,
                     const std::function<std::string(const std::string&)>& nameOf, int width, int maxHeight,
                     const std::optional<std::string>& reveal, const Actions& actions, SecondsClock clock,
                     std::optional<double> revealedAt, QWidget* parent)
    : PanelShell(width, maxHeight, jobsHead(), nullptr, parent), clock_(std::move(clock)) {
    // Must come before the start time is taken below, as that calls the clock even when
    // `revealedAt` is given.
    if (!clock_)
        clock_ = wallSeconds;
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (groups.empty()) {
        column->setContentsMargins(12, 10, 12, 14);
        column->addWidget(wrappedText(qs(L10n::t("jobs.empty")), KitFont::font(13), Kel::muted(), list));
    }
    for (const auto& group : groups) {
        // Once a group has been chosen, later matches are passed over, so at most one group
        // flashes and is scrolled to.
        const bool first = JobsRows::revealed(group, reveal) && !revealed_;
        auto* box = new GroupBox(first ? std::function<double()>([this] { return flash(); }) : nullptr, list);
        box->setObjectName(qs("group:" + group.serial));
        if (first)
            revealed_ = box;
        auto* inner = new QVBoxLayout(box);
        inner->setContentsMargins(6, 4, 6, 8);
        inner->setSpacing(0);
        // Without a naming function the serial stands in for the name.
        inner->addWidget(groupHeader(group, nameOf ? nameOf(group.serial) : group.serial, box));
        for (const auto& job : group.jobs) {
            inner->addWidget(job->state() == JobState::failed ? failedRow(job, actions, box)
                                                              : jobRow(job, actions, box));
            inner->addSpacing(6);
        }
        column->addWidget(box);
    }
    // Takes the spare height, so short lists stay at the top instead of spreading out.
    if (!groups.empty())
        column->addStretch(1);
    setContent(list);
    // A caller that rebuilds the panel can pass the earlier start time, and the flash goes on from
    // there instead of starting over. The value must be on the same scale as `clock_`.
    revealedAt_ = revealedAt.value_or(clock_());
    if (revealed_) {
        timer_ = new FrameTimer(this, 34);
        timer_->setTick([this] {
            // The repaint is requested before the end is tested. That way the tick that stops the
            // timer still causes one last paint, which finds a strength of zero and clears the
            // tint.
            if (revealed_)
                revealed_->update();
            if (flash() <= 0 && timer_)
                timer_->setEnabled(false);
        });
    }
}

// Gives the strength for the time passed since `revealedAt_`, or 0 with no group to reveal.
// Painting, the tick and `bringIn` all read it here, so they follow the same curve.
double JobsPanel::flash() const {
    if (!revealed_ || !clock_)
        return 0;
    return JobsRows::flashAt(clock_() - revealedAt_);
}

void JobsPanel::showEvent(QShowEvent* event) {
    // The shell handles the event first, and scrolling comes after it.
    PanelShell::showEvent(event);
    bringIn();
}

void JobsPanel::bringIn() {
    if (!revealed_)
        return;
    // Before the first layout pass the group's `y` would not yet be its real place in the list, so
    // the layout is forced now.
    if (auto* content = body()->widget(); content && content->layout())
        content->layout()->activate();
    // `y` counts from the top of the list, so this puts the group at the top of the view. The
    // scroll bar limits the value to its range, and a group near the end stops lower down.
    body()->verticalScrollBar()->setValue(revealed_->y());
    // Showing the panel again after the flash has run out leaves the timer off; within its time,
    // the flash carries on.
    if (timer_)
        timer_->setEnabled(flash() > 0);
}

} // namespace vantrel
