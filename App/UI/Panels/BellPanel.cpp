/*
 * Builds the notices panel as a tree of widgets from one list of notices and turns clicks into
 * calls on the notice centre. The public constructor reads the list once and delegates, so heading
 * and rows agree. A row converts its notice when it is built and does not refresh it, so a change
 * in the centre shows after the panel is built again. Rows and heading links hold the centre by
 * reference, so it must outlive them. A call on the centre may lead to a rebuild, so a row copies
 * what it still needs before making one.
 */
#include "Panels/BellPanel.h"

#include "Kit/Kel.h"
#include "Kit/KitFont.h"
#include "Text/L10n.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace vantrel {

namespace {

// The glyph on its circle: 28 across, the glyph stroked on a 14-pixel canvas.
class NoticeGlyph : public QWidget {
public:
    NoticeGlyph(BellRows::Glyph glyph, const QColor& accent, QWidget* parent)
        : QWidget(parent), glyph_(glyph), accent_(accent) {
        setFixedSize(28, 28);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor faint = accent_;
        faint.setAlpha(34);
        p.setPen(Qt::NoPen);
        p.setBrush(faint);
        p.drawEllipse(QRectF(0, 0, 28, 28));
        // Glyph points are given on a 24-unit grid, scaled to 14 pixels and moved by 7, which
        // centres them in the 28-pixel circle. `at(12, 5)`, for example, lands at about (14, 9.9).
        const double u = 14.0 / 24;
        const QPointF o(7, 7);
        auto at = [&](double x, double y) { return o + QPointF(x * u, y * u); };
        p.setPen(QPen(accent_, 2.6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        switch (glyph_) {
        case BellRows::Glyph::plus:
            p.drawLine(at(12, 5), at(12, 19));
            p.drawLine(at(5, 12), at(19, 12));
            break;
        case BellRows::Glyph::exclamation:
            p.drawLine(at(12, 6), at(12, 13));
            // Half a unit long: the round caps turn this short stroke into the dot under the bar.
            p.drawLine(at(12, 17.5), at(12, 18));
            break;
        case BellRows::Glyph::check: {
            const QPointF points[] = {at(5, 12), at(10, 17), at(19, 7)};
            p.drawPolyline(points, 3);
            break;
        }
        }
    }

private:
    BellRows::Glyph glyph_;
    QColor accent_;
};

class UnreadDot : public QWidget {
public:
    explicit UnreadDot(QWidget* parent) : QWidget(parent) { setFixedSize(12, 18); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Kel::purple());
        // The 7-wide dot keeps to the leading edge, at x 0 or, right to left, at x 5. The other 5
        // pixels are the gap to the glyph, since the row's layout has no spacing of its own.
        const double x = layoutDirection() == Qt::RightToLeft ? 12 - 7 : 0;
        p.drawEllipse(QRectF(x, 11 - 3.5 + 0.5, 7, 7));
    }
};

class RemoveButton : public QAbstractButton {
public:
    explicit RemoveButton(QWidget* parent) : QAbstractButton(parent) {
        setText(QStringLiteral("\u2715"));
        setCursor(Qt::PointingHandCursor);
        // Has to follow `setText`, because `sizeHint` measures the text.
        setFixedSize(sizeHint());
    }
    QSize sizeHint() const override {
        const QFontMetricsF m(KitFont::font(12));
        // Room of 8 before the text, 4 after it and 8 below. `paintEvent` takes off the same
        // amounts, so the two must change together.
        return {8 + static_cast<int>(std::ceil(m.horizontalAdvance(text()))) + 4,
                static_cast<int>(std::ceil(m.height())) + 8};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(KitFont::font(12));
        p.setPen(isDown() ? Kel::ink() : Kel::muted());
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        p.drawText(QRectF(rtl ? 4 : 8, 0, width() - 12, height() - 8), Qt::AlignCenter, text());
    }
};

QWidget* emptyText(const std::string& key) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 10, 12, 14);
    column->addWidget(wrappedText(QString::fromStdString(L10n::t(key)), KitFont::font(13), Kel::muted()));
    return box;
}

} // namespace

// --- BellRow ---

BellRow::BellRow(const Notice& notice, NoticeCenter& bell, std::function<void(const std::string&)> onOpenJobs,
                 QWidget* parent)
    : QWidget(parent), row_(BellRows::row(notice)), bell_(bell), onOpenJobs_(std::move(onOpenJobs)) {
    setCursor(Qt::PointingHandCursor);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(6, 8, 4, 8);
    line->setSpacing(0);
    // A read row has no dot widget at all, so its glyph starts 12 pixels nearer the edge.
    if (row_.unread)
        line->addWidget(new UnreadDot(this), 0, Qt::AlignTop);
    auto* glyph = new NoticeGlyph(row_.glyph, Kel::colorFromHex(row_.accent), this);
    auto* glyphSlot = new QVBoxLayout;
    glyphSlot->setContentsMargins(0, 1, 0, 0);
    glyphSlot->addWidget(glyph);
    // Takes up the spare height, so the glyph stays level with the title when the row has a second
    // line.
    glyphSlot->addStretch(1);
    line->addLayout(glyphSlot);
    line->addSpacing(11);
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new LineText(
        row_.title, KitFont::font(13, row_.unread ? QFont::DemiBold : QFont::Normal), Kel::ink(), this));
    if (!row_.second.empty())
        column->addWidget(
            new LineText(row_.second, KitFont::font(12), Kel::colorFromHex(row_.secondColor), this));
    column->addSpacing(2);
    auto* meta = new QHBoxLayout;
    meta->setSpacing(0);
    meta->addWidget(new LineText(row_.meta, KitFont::font(11.5), Kel::muted(), this), 0);
    if (row_.chip)
        meta->addWidget(new PanelChip(row_.chip->text, Kel::colorFromHex(row_.chip->color), this));
    meta->addStretch(1);
    column->addLayout(meta);
    // The text column has the row's one stretch factor, which holds the remove button at the
    // trailing edge.
    line->addLayout(column, 1);
    remove_ = new RemoveButton(this);
    const std::int64_t id = row_.id;
    // The id is captured by value and the call on the centre comes last, as this row may not
    // outlive it.
    QObject::connect(remove_, &QAbstractButton::clicked, this, [this, id] { bell_.remove(id); });
    line->addWidget(remove_, 0, Qt::AlignTop);
}

void BellRow::paintEvent(QPaintEvent*) {
    if (!row_.unread)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Kel::tint());
    p.drawRoundedRect(QRectF(rect()), 9, 9);
}

void BellRow::mousePressEvent(QMouseEvent* event) {
    // Accepting the press makes the row the receiver of the matching release; the default handler
    // would let it pass to the parent. A press of another button clears the flag.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void BellRow::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs the left button pressed on the row and let go inside it, so dragging out
    // before the release cancels it.
    const bool click =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (!click)
        return;
    // The centre reports the change; the panel may be rebuilt at once, so nothing of `this` is used after.
    const bool opens = row_.opensJobs;
    const std::string serial = row_.serial;
    auto onOpenJobs = onOpenJobs_;
    bell_.markRead(row_.id);
    if (opens && onOpenJobs)
        onOpenJobs(serial);
}

// --- BellPanel ---

namespace {

QWidget* bellHead(NoticeCenter& bell, const std::vector<Notice>& notices) {
    auto* head = new QWidget;
    auto* line = new QHBoxLayout(head);
    line->setContentsMargins(10, 6, 8, 6);
    line->setSpacing(0);
    line->addWidget(new PanelTitle(L10n::t("bell.title"), head), 1);
    // With no notices both flags are false and the title stands alone.
    const auto h = BellRows::heading(notices);
    if (h.readAll)
        line->addWidget(new LinkButton(
            L10n::t("bell.readall"), [&bell] { bell.markAllRead(); }, head));
    if (h.clear) {
        line->addSpacing(10);
        line->addWidget(new LinkButton(
            L10n::t("bell.clear"), [&bell] { bell.clear(); }, head));
    }
    return head;
}

QWidget* bellBody(NoticeCenter& bell, const std::vector<Notice>& notices,
                  const std::function<void(const std::string&)>& onOpenJobs) {
    if (notices.empty())
        return emptyText("bell.empty");
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    for (const auto& n : notices)
        column->addWidget(new BellRow(n, bell, onOpenJobs, list));
    return list;
}

} // namespace

// The unnamed revision number plays no part in the build. The list from `all()` lasts while the
// delegated constructor runs, and rows take their own copies of its texts, so nothing points into
// it later.
BellPanel::BellPanel(NoticeCenter& bell, int width, int maxHeight,
                     const std::function<void(const std::string&)>& onOpenJobs, std::int64_t, QWidget* parent)
    : BellPanel(bell, bell.all(), width, maxHeight, onOpenJobs, parent) {}

// Head and body are made without a parent and handed to the shell.
BellPanel::BellPanel(NoticeCenter& bell, const std::vector<Notice>& notices, int width, int maxHeight,
                     const std::function<void(const std::string&)>& onOpenJobs, QWidget* parent)
    : PanelShell(width, maxHeight, bellHead(bell, notices), bellBody(bell, notices, onOpenJobs), parent) {}

} // namespace vantrel
