/*
 * Draws the share dialog from its ShareModel and passes clicks and keys back to it. Each `changed`
 * signal runs rebuild(), which either rewrites just the countdown label or replaces the whole
 * content with one of three faces: who joined, the offered link with its QR code, or the choice of
 * duration. face() is the key that decides between the two ways, and the QR picture is kept for as
 * long as the link stays the same. Leaving the sheet goes through done() or, failing that, the
 * destructor, and both tell the model to take the code back.
 */
#include "Remote/ShareSheet.h"

#include "Kit/Icons.h"
#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/KitFont.h"
#include "Kit/RadioRow.h"
#include "Remote/OfficeRules.h"
#include "Remote/OfficeViews.h"
#include "Remote/QrImage.h"
#include "Text/Bidi.h"
#include "Text/L10n.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>

namespace vantrel {

namespace {

using OfficeViews::addButton;
using OfficeViews::named;
using OfficeViews::qs;
using OfficeViews::row;
using OfficeViews::txt;

// A fixed square that stretches its picture to fill itself, whatever the picture's own size. It
// holds its own QImage, so a later change of the sheet's picture does not touch it, and a null
// image gives a plain white square.
class QrView : public QWidget {
public:
    QrView(const QImage& image, QWidget* parent) : QWidget(parent), image_(image) {
        setFixedSize(ShareSheet::qrSide, ShareSheet::qrSide);
        setObjectName("qr");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (image_.isNull()) {
            p.fillRect(rect(), Qt::white);
            return;
        }
        // Nearest neighbour: the modules stay sharp at any size.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(rect(), image_);
    }

private:
    QImage image_;
};

// The good-coloured badge with a white tick.
class TickBadge : public QWidget {
public:
    explicit TickBadge(QWidget* parent) : QWidget(parent) { setFixedSize(46, 46); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Kel::good());
        p.drawEllipse(rect());
        // The tick is given in a box of 16 units, scaled to 22 pixels and moved by 12, which
        // centres it in the 46 pixel badge: (46 - 22) / 2 = 12. Its first point (3, 8.5) lands at
        // about (16.1, 23.7).
        const double s = 22.0 / 16.0;
        const QPointF o(12, 12);
        QPainterPath tick;
        tick.moveTo(o + QPointF(3, 8.5) * s);
        tick.lineTo(o + QPointF(6.5, 12) * s);
        tick.lineTo(o + QPointF(13, 4.5) * s);
        p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    }
};

} // namespace

ShareSheet::ShareSheet(RemoteFace remote, const BoardInfo& b, bool own, QWidget* parent)
    : QDialog(parent), remote_(remote), model_(std::make_unique<ShareModel>(remote, b, own)) {
    OfficeViews::sheetColumn(this, txt(own ? "remote.self" : "remote.share"), 560);
    // The first face is drawn by the direct call below; later ones come through this connection.
    listen_ = model_->changed.connect([this] { rebuild(); });
    rebuild();
}

// Reached without done() when the sheet is destroyed while open, for instance along with its
// parent. `closed_` keeps a normal close from taking the code back twice.
ShareSheet::~ShareSheet() {
    if (!closed_)
        model_->takeBack();
}

// QDialog sends accept(), reject(), Escape and the window's close button through here, so this one
// place covers them. The model is told before QDialog::done(), because that call emits the
// finished signals and their receivers may act on the sheet.
void ShareSheet::done(int result) {
    closed_ = true;
    model_->takeBack();
    QDialog::done(result);
}

// Enter depends on the face: with nobody joined and no link it makes a code, and after a join it
// accepts the dialog. With a link on show it falls through to QDialog, as do the other keys.
void ShareSheet::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !model_->joined() && model_->link().empty()) {
        model_->make();
        return;
    }
    if (enter && model_->joined()) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Whatever the link face shows outside the countdown line has to be part of this string, or a
// change to it would not be drawn while the countdown runs. The language code is in it so that a
// switch of language rebuilds the texts. The remaining time and the copied mark are left out
// because countdownLine() shows them. Line breaks keep neighbouring fields apart.
std::string ShareSheet::face() const {
    const ShareModel& m = *model_;
    const BoardInfo& b = m.board();
    std::string face = L10n::shared().code() + '\n' + remote_.nameOf(b.serial, b) + '\n' +
                       (m.own() ? "own" : "share") + '\n' + m.link() + '\n' + std::to_string(m.dur()) +
                       (m.making() ? " making" : "") + (m.expired() ? " expired" : "") + '\n' + m.msg();
    if (m.joined())
        face += "\njoined\n" + m.joined()->name + '\n' + m.joined()->forHow;
    return face;
}

// The text after the time appears once the link was copied; the two bytes are a middle dot in
// UTF-8, hence fromUtf8().
QString ShareSheet::countdownLine() const {
    QString left = qs(L10n::t("remote.qr.left", RemoteOffice::countdown(model_->leftMs())));
    if (model_->copied())
        left += QString::fromUtf8("  \xC2\xB7  ") + txt("remote.qr.copied");
    return left;
}

void ShareSheet::rebuild() {
    // Twice a second only the countdown moves: the line changes in place, the rest (a selection in
    // the link, a button under the pointer) stays as it is.
    std::string face = this->face();
    // `countdown_` is a QPointer and turns null when its label is deleted with the old content, so
    // the short way needs a label that still exists as well as an unchanged key.
    if (content_ && countdown_ && face == face_) {
        countdown_->setText(countdownLine());
        return;
    }
    // This return comes before `face_` is stored, so the postponed call still compares against the
    // face that is really on show.
    if (content_ && OfficeViews::heldForClick(this, [this] { rebuild(); }))
        return;
    face_ = std::move(face);
    // Has to be made while `content_` is still the old widget; restore() at the end applies it to
    // the new one.
    const OfficeViews::FocusHold focus(this, content_);
    QWidget* const old = content_;
    const ShareModel& m = *model_;
    // The QR picture is made again only for a different link, so a change of language reuses it.
    // An empty link resets it to a null image.
    if (m.link() != qrOf_) {
        qrOf_ = m.link();
        qr_ = qrOf_.empty() ? QImage() : QrImage::make(qrOf_);
    }
    auto* content = new QWidget(this);
    content_ = content;
    auto* col = OfficeViews::column(content);

    col->addLayout(
        OfficeViews::cloudTitle(txt(m.own() ? "remote.self" : "remote.share"), 22, 16, 10, content));
    col->addSpacing(2);
    const BoardInfo& b = m.board();
    col->addWidget(named(OfficeViews::label(OfficeViews::line(Bidi::isolate(remote_.nameOf(b.serial, b))),
                                            12.5, false, Palette::muted, false, content),
                         "printerName"));
    col->addSpacing(14);

    // A join is tested before the link, so it wins should the model hold both.
    if (m.joined()) {
        auto* r = row(14);
        r->setAlignment(Qt::AlignTop);
        r->addWidget(new TickBadge(content), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->setContentsMargins(0, 4, 0, 0);
        // Bidi isolation keeps a name written in the other direction from reordering the sentence
        // around it.
        const QString title =
            m.own() ? txt("remote.self.done")
                    : OfficeViews::line(L10n::t("share.joined", Bidi::isolate(m.joined()->name)));
        texts->addWidget(
            named(OfficeViews::label(title, 15, true, OfficeColor::okGreen, true, content), "joinedTitle"));
        texts->addWidget(OfficeViews::label(qs(L10n::t("share.joined.for", m.joined()->forHow)), 13, false,
                                            Palette::ink, true, content));
        r->addLayout(texts, 1);
        col->addLayout(r);
        col->addSpacing(18);
        auto* buttons = row(10);
        buttons->addStretch(1);
        addButton(
            buttons, "done", txt("remote.done"), true, true, 120, [this] { accept(); }, content);
        col->addLayout(buttons);
    } else if (!m.link().empty()) {
        auto* r = row(18);
        r->addWidget(new QrView(qr_, content), 0, Qt::AlignTop);
        auto* side = new QVBoxLayout;
        side->setSpacing(0);
        side->addWidget(OfficeViews::label(txt("remote.qr.hint"), 13, false, Palette::ink, true, content));
        side->addSpacing(10);
        // The link wraps anywhere (it has no spaces) and can be selected.
        auto* link = named(new QTextEdit(content), "link");
        link->setReadOnly(true);
        link->setPlainText(qs(m.link()));
        link->setFont(KitFont::font(11));
        link->setWordWrapMode(QTextOption::WrapAnywhere);
        link->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        link->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        link->setStyleSheet(QString("QTextEdit{border:1px solid %1;border-radius:6px;padding:4px;color:%2;"
                                    "background:white;}")
                                .arg(Kel::line().name(), Kel::ink().name()));
        {
            // The height is worked out by hand, since both scroll bars are off and a box too low
            // would hide the end of the link. The text width is 560 - 48 - 196 - 18 - 20 = 278,
            // where 18 is the gap of this row. A link 600 pixels long gives 600 / 278 = 2 in whole
            // numbers, plus 1, so three lines.
            const QFontMetrics fm(KitFont::font(11));
            const int width = 560 - 48 - qrSide - 18 - 20;
            const int lines = fm.horizontalAdvance(qs(m.link())) / width + 1;
            link->setFixedHeight(lines * fm.lineSpacing() + 20);
        }
        side->addWidget(link);
        side->addSpacing(10);
        auto* buttons = row(10);
        addButton(
            buttons, "copy", txt("remote.qr.copy"), true, true, 130,
            [this] {
                // The link is read from the model at the moment of the click. copiedLink() then
                // changes only the countdown line, as the copied mark is not part of face(), and
                // this button stays in place.
                QClipboard* clip = QApplication::clipboard();
                clip->clear();
                clip->setText(qs(model_->link()));
                model_->copiedLink();
            },
            content);
        // Leaves by reject() where the joined face uses accept(); both end in done(), so pressing
        // it while the code is offered takes the code back.
        addButton(
            buttons, "done", txt("remote.done"), false, true, 100, [this] { reject(); }, content);
        buttons->addStretch(1);
        side->addLayout(buttons);
        side->addSpacing(10);
        countdown_ = named(OfficeViews::label(countdownLine(), 12.5, false, Palette::muted, true, content),
                           "countdown");
        side->addWidget(countdown_);
        side->addSpacing(6);
        auto* waiting = row(8);
        waiting->addWidget(new PulseDot(Kel::info(), content), 0, Qt::AlignVCenter);
        waiting->addWidget(
            OfficeViews::label(txt("share.waiting"), 12.5, false, Palette::info, false, content));
        waiting->addStretch(1);
        side->addLayout(waiting);
        side->addStretch(1);
        r->addLayout(side, 1);
        col->addLayout(r);
    } else {
        if (m.expired()) {
            col->addWidget(
                named(OfficeViews::label(txt("remote.qr.expired"), 13.5, true, Palette::bad, true, content),
                      "expired"));
            col->addSpacing(10);
        }
        if (m.own()) {
            col->addWidget(
                OfficeViews::label(txt("remote.self.hint"), 13.5, false, Palette::ink, true, content));
            col->addSpacing(12);
        }
        col->addWidget(
            OfficeViews::label(txt("remote.share.for"), 13.5, false, Palette::ink, false, content));
        col->addSpacing(6);
        auto* choices = row(20);
        // The numbers are the duration codes that setDur() takes and dur() returns; the model
        // starts at 1, so the 15 minute choice is marked first. Each closure copies its code,
        // because the radio buttons outlive the loop.
        for (auto [code, key] : {std::pair{1, "remote.dur.15m"}, std::pair{2, "remote.dur.1h"},
                                 std::pair{3, "remote.dur.1month"}, std::pair{4, "remote.dur.forever"}}) {
            auto* radio = new RadioRow(
                txt(key), m.dur() == code, [this, code = code] { model_->setDur(code); }, content);
            radio->setObjectName(QString("dur%1").arg(code));
            choices->addWidget(radio);
        }
        choices->addStretch(1);
        col->addLayout(choices);
        col->addSpacing(16);
        // Own mode has two texts, for joining and for ready. Sharing has three, and making is
        // tested before expired: after an expiry the button offers a new code, and once pressed it
        // shows the making text.
        const char* primary = m.own()       ? (m.making() ? "remote.self.adding" : "remote.self.go")
                              : m.making()  ? "share.making"
                              : m.expired() ? "remote.qr.new"
                                            : "remote.qr.make";
        auto* buttons = row(10);
        addButton(
            buttons, "make", txt(primary), true, !m.making(), 170, [this] { model_->make(); }, content);
        addButton(
            buttons, "cancel", txt(m.expired() ? "dlg.close" : "remote.cancel"), false, true, 110,
            [this] { reject(); }, content);
        buttons->addStretch(1);
        col->addLayout(buttons);
        if (!m.msg().empty()) {
            col->addSpacing(10);
            col->addWidget(
                named(OfficeViews::label(qs(m.msg()), 12.5, false, Palette::bad, true, content), "msg"));
        }
    }
    // The new content enters the layout before the old one is swapped out, then the dialog takes
    // its size from the new face. Focus comes last, when the new widgets are in the window.
    layout()->addWidget(content);
    OfficeViews::swapContent(old, content);
    adjustSize();
    focus.restore(content);
}

} // namespace vantrel
