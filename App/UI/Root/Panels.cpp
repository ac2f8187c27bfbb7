/*
 * Builds the drop-down cards from the data handed to their constructors; a card does not follow
 * later changes, so new data needs a new card. PanelCard lays out an optional title over a
 * scrolling list. Each of the three panels adds its rows with addRow and ends with finish, which
 * sets the card's height from what the list holds. Clicks go out through the callbacks given to
 * the constructors, and an empty callback makes the click do nothing.
 */
#include "Root/Panels.h"

#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/KitFont.h"
#include "Root/Flag.h"
#include "Status/StatusQueue.h"
#include "Text/L10n.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vantrel {

namespace {

// Plain text keeps a name with markup characters from being read as rich text. The colour is set
// as WindowText, the role QLabel draws its text with. The parent may be null if the label then
// goes to addRow, which gives it one.
QLabel* text(const QString& s, double size, QFont::Weight weight, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(KitFont::font(size, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setText(s);
    return label;
}

// A language line: flag, native name, a tick on the current one.
class LangRow : public QAbstractButton {
public:
    // The name is kept as the button's own text, which paintEvent reads back. Whether the row is
    // current is fixed here for its lifetime.
    LangRow(std::string code, QString name, bool current, QWidget* parent)
        : QAbstractButton(parent), code_(std::move(code)), current_(current) {
        setText(name);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(34);
    }
    QSize sizeHint() const override { return {200, 34}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // The current row keeps its wash fill under the pointer too; the hover tint is for the
        // other rows.
        if (current_ || underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(current_ ? Kel::wash() : Kel::tint());
            p.drawRoundedRect(QRectF(rect()).adjusted(0, 1, 0, -1), 8, 8);
        }
        // Both directions leave 10 at the edges and between flag and name. In a row 212 wide,
        // left-to-right has the flag at 10 to 32 and the name at 42 to 202; right-to-left has the
        // name at 10 to 170 and the flag at 180 to 202.
        const QRectF flag(rtl ? width() - 10 - 22 : 10, 10, 22, 14);
        paintFlag(p, flag, code_);
        p.setFont(KitFont::font(13, current_ ? QFont::DemiBold : QFont::Normal));
        p.setPen(current_ ? Kel::deep() : Kel::ink());
        const QRectF name(rtl ? 10 : 42, 0, width() - 52, height());
        p.drawText(name, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, text());
    }
    // The hover fill depends on underMouse(), so entering and leaving must each ask for a repaint.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    std::string code_;
    bool current_;
};

} // namespace

PanelCard::PanelCard(const QString& title, int width, int maxHeight, QWidget* parent)
    : QWidget(parent), maxHeight_(maxHeight) {
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    if (!title.isEmpty())
        column->addWidget(text(title, 14, QFont::DemiBold, Kel::deep(), this));
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Made without a parent because setWidget below hands it to the scroll area, which then owns
    // it. Its layout is installed before that, as QScrollArea asks.
    list_ = new QWidget;
    auto* rows = new QVBoxLayout(list_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    scroll->setWidget(list_);
    column->addWidget(scroll, 1);
}

// Rows may be built without a parent: from here the list owns them and they are deleted with the
// card.
void PanelCard::addRow(QWidget* row) {
    row->setParent(list_);
    static_cast<QVBoxLayout*>(list_->layout())->addWidget(row);
}

// Call once, after the last addRow. The stretch holds a short list at the top; a row added later
// would land below it and be missing from the height.
void PanelCard::finish() {
    static_cast<QVBoxLayout*>(list_->layout())->addStretch(1);
    const int listHeight = list_->sizeHint().height();
    // Two items in the column mean there is a title, counted as 22 plus the column's spacing of 8.
    // A titled card with a list 200 high gets 12 + 30 + 200 + 12 + 2 = 256, or maxHeight_ if that
    // is lower, and then the list scrolls.
    const int titleHeight = layout()->count() > 1 ? 22 + 8 : 0;
    setFixedHeight(std::min(maxHeight_, 12 + titleHeight + listHeight + 12 + 2));
}

void PanelCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor shadow = Kel::deep();
    shadow.setAlphaF(0.10f);
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawRoundedRect(QRectF(rect()).adjusted(0, 2, 0, 0), 12, 12);
    p.setBrush(Qt::white);
    p.setPen(QPen(Kel::cardLine(), 1.2));
    // The 1.2 outline is centred on the rectangle's edge, so an inset of 0.6 keeps it inside the
    // widget. The further 2 at the bottom leave a strip of the shadow showing.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -2.6), 12, 12);
}

JobsPanel::JobsPanel(const std::vector<JobGroup>& groups,
                     std::function<std::string(const std::string&)> nameOf, int width, int maxHeight,
                     std::optional<std::string> reveal, std::function<void(const std::string&)> onCancel,
                     std::function<void(const std::shared_ptr<JobRecord>&)> onRetry,
                     std::function<void(const std::string&)> onDismiss,
                     std::function<void(const std::string&)> /*onReprint*/, QWidget* parent)
    : PanelCard(QString::fromStdString(L10n::t("jobs.title")), width, maxHeight, parent) {
    // Tracks jobs, not groups: if there are groups but none has a job, their headings are still
    // shown, followed by the empty line.
    bool any = false;
    for (const auto& group : groups) {
        addRow(text(plainLine(nameOf ? nameOf(group.serial) : group.serial), 12, QFont::DemiBold,
                    Kel::muted(), nullptr));
        for (const auto& job : group.jobs) {
            any = true;
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 2, 0, 2);
            const bool revealed = reveal && *reveal == job->id();
            line->addWidget(
                text(plainLine(job->name()), 13, revealed ? QFont::DemiBold : QFont::Normal, Kel::ink(), row),
                1);
            const std::string id = job->id();
            // A failed job offers retry and dismiss, a job in any other state offers cancel. Retry
            // hands on the record itself, held by the lambda's copy of job; the other two pass the
            // id.
            if (job->state() == JobState::failed) {
                auto* again =
                    new SmallButton(QString::fromStdString(L10n::t("job.retry")), true, [onRetry, job] {
                        if (onRetry)
                            onRetry(job);
                    });
                line->addWidget(again);
                auto* dismiss =
                    new SmallButton(QString::fromStdString(L10n::t("job.dismiss")), true, [onDismiss, id] {
                        if (onDismiss)
                            onDismiss(id);
                    });
                line->addWidget(dismiss);
            } else {
                auto* cancel =
                    new SmallButton(QString::fromStdString(L10n::t("job.cancel")), true, [onCancel, id] {
                        if (onCancel)
                            onCancel(id);
                    });
                line->addWidget(cancel);
            }
            addRow(row);
        }
    }
    if (!any)
        addRow(text(QString::fromStdString(L10n::t("jobs.empty")), 13, QFont::Normal, Kel::muted(), nullptr));
    finish();
}

BellPanel::BellPanel(NoticeCenter& bell, int width, int maxHeight,
                     std::function<void(const std::string&)> onOpenJobs, std::int64_t, QWidget* parent)
    : PanelCard(QString::fromStdString(L10n::t("bell.title")), width, maxHeight, parent) {
    const auto notices = bell.all();
    for (const auto& notice : notices) {
        std::string line;
        switch (notice.kind) {
        case NoticeKind::printed:
            line = L10n::t(notice.partial ? "bell.partial" : "bell.printed", notice.jobName);
            break;
        case NoticeKind::failed:
            line = L10n::t("bell.failed", notice.jobName);
            break;
        case NoticeKind::needsHand:
            line = L10n::t("bell.hand", notice.printerName);
            break;
        case NoticeKind::remoteJoined:
            line = L10n::t("bell.remotejoined", notice.jobName);
            break;
        }
        // A notice without a job id gets false here, and its click is ignored because there is no
        // job to open.
        auto* row = new SmallButton(plainLine(line), !notice.jobId.empty(), [onOpenJobs, id = notice.jobId] {
            if (onOpenJobs && !id.empty())
                onOpenJobs(id);
        });
        addRow(row);
    }
    if (notices.empty())
        addRow(text(QString::fromStdString(L10n::t("bell.empty")), 13, QFont::Normal, Kel::muted(), nullptr));
    finish();
}

LangPanel::LangPanel(const std::string& current, bool, std::function<void(const std::string&)> onPick,
                     QWidget* parent)
    : PanelCard(QString(), 240, 400, parent) {
    for (const auto& language : L10n::languages) {
        const std::string code(language.code);
        auto* row = new LangRow(
            code,
            QString::fromUtf8(language.nativeName.data(), static_cast<qsizetype>(language.nativeName.size())),
            code == current, nullptr);
        // The row is also the connection's context, so the connection ends with it. The lambda
        // needs its own copy of the code, as the loop's is gone by the time of a click.
        QObject::connect(row, &QAbstractButton::clicked, row, [onPick, code] {
            if (onPick)
                onPick(code);
        });
        addRow(row);
    }
    finish();
}

} // namespace vantrel
