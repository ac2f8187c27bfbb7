/*
 * Builds the office screens' Qt widgets and the helpers for replacing them while the user is at
 * work. The widgets take their contents from RemoteOffice once, in their constructors, so new
 * records mean building new widgets. For such a redraw, heldForClick() first says whether it must
 * wait; then FocusHold notes the focused control while the old content still exists, swapContent()
 * exchanges the two, and restore() puts the focus back. Clicks leave through the Act callback,
 * which gets a name and a command to run on a VtlClient; removing and blocking go through Ask
 * first.
 */
#include "Remote/OfficeViews.h"

#include "Kit/Icons.h"
#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/KitFont.h"
#include "Pictures/FrameTimer.h"
#include "Remote/OfficeRules.h"
#include "Text/Bidi.h"
#include "Text/L10n.h"
#include "Vtl/VtlClient.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace vantrel {

namespace {

using OfficeViews::qs;
using OfficeViews::txt;

// Labels draw with WindowText and buttons with ButtonText, so setting both lets one helper serve
// either. The rest of the widget's palette is kept.
void setColor(QWidget* w, std::uint32_t argb) {
    QPalette palette = w->palette();
    palette.setColor(QPalette::WindowText, Kel::colorFromHex(argb));
    palette.setColor(QPalette::ButtonText, Kel::colorFromHex(argb));
    w->setPalette(palette);
}

// A flat button whose whole label is the tap area.
class PlainButton : public QPushButton {
public:
    PlainButton(const QString& text, double size, std::uint32_t argb, std::function<void()> action,
                QWidget* parent)
        : QPushButton(text, parent) {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setFont(KitFont::font(size, QFont::DemiBold));
        // The colour is set in the style sheet, since a styled button does not reliably follow its
        // palette. name() gives "#rrggbb", so any transparency in argb is dropped.
        setStyleSheet(QString("QPushButton{border:none;padding:0;text-align:left;color:%1;}")
                          .arg(Kel::colorFromHex(argb).name()));
        // The action is called without a test, so it must not be empty.
        connect(this, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    }
};

} // namespace

namespace OfficeViews {

QString txt(const char* key) {
    return qs(L10n::t(key));
}

QString line(const std::string& text) {
    // The invisible mark fixes the direction of the whole line by the language. Without it, a line
    // that begins with a Latin device name would be laid out left to right in a right-to-left
    // language.
    return QChar(L10n::rightToLeft() ? 0x200F : 0x200E) + qs(text);
}

QLabel* label(const QString& text, double size, bool semibold, std::uint32_t argb, bool wrap,
              QWidget* parent) {
    auto* l = new QLabel(text, parent);
    // QLabel otherwise guesses the format, and a device name containing tags would be drawn as
    // markup.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wrap);
    l->setFont(KitFont::font(size, semibold ? QFont::DemiBold : QFont::Normal));
    setColor(l, argb);
    return l;
}

KelButton* addButton(QBoxLayout* row, const char* name, const QString& text, bool primary, bool enabled,
                     int minWidth, std::function<void()> action, QWidget* parent) {
    auto* button = named(new KelButton(text, primary, enabled, minWidth, std::move(action), parent), name);
    row->addWidget(button);
    return button;
}

QHBoxLayout* row(int spacing) {
    // The layout has no owner yet; the caller must add it to a widget or another layout, which
    // then owns it.
    auto* r = new QHBoxLayout;
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(spacing);
    return r;
}

QVBoxLayout* column(QWidget* owner) {
    auto* c = new QVBoxLayout(owner);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(0);
    return c;
}

QHBoxLayout* cloudTitle(const QString& title, int glyph, double size, int spacing, QWidget* parent) {
    auto* r = row(spacing);
    r->addWidget(new CloudGlyph(glyph, Kel::purple(), false, parent));
    r->addWidget(label(title, size, true, Palette::deep, false, parent));
    r->addStretch(1);
    return r;
}

Ask messageBoxAsk(QWidget* parent) {
    // The returned function keeps the bare parent pointer, so it must not be called after that
    // widget is gone.
    return [parent](const QString& message, const QString& text, const QString& go, bool destructive) {
        QMessageBox box(QMessageBox::Information, message, message, QMessageBox::NoButton, parent);
        box.setInformativeText(text);
        // The informative text names a device: plain text. The box's own format reaches only
        // its first label in Qt 6.4, so every label is set.
        for (auto* label : box.findChildren<QLabel*>())
            label->setTextFormat(Qt::PlainText);
        QPushButton* first =
            box.addButton(go, destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
        QPushButton* cancel = box.addButton(txt("remote.cancel"), QMessageBox::RejectRole);
        // Escape counts as cancel, while Return presses the first button, even for a destructive
        // question.
        box.setEscapeButton(cancel);
        box.setDefaultButton(first);
        // exec() blocks the caller but runs an event loop of its own, so timers and posted work go
        // on while the question is open.
        box.exec();
        return box.clickedButton() == first;
    };
}

QVBoxLayout* sheetColumn(QDialog* sheet, const QString& title, int width) {
    // With window modality, macOS attaches a dialog that has a parent to it as a sheet. It has to
    // be set before the dialog is shown.
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(title);
    sheet->setAutoFillBackground(true);
    QPalette palette = sheet->palette();
    palette.setColor(QPalette::Window, Qt::white);
    sheet->setPalette(palette);
    // Only the width is fixed; the height is left to the layout and follows the content.
    sheet->setFixedWidth(width);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(24, 18, 24, 20);
    column->setSpacing(0);
    return column;
}

namespace {

QList<QWidget*> focusable(QWidget* content) {
    QList<QWidget*> out;
    for (QWidget* w : content->findChildren<QWidget*>()) {
        // StrongFocus contains TabFocus and passes, while widgets that take focus by click alone
        // are left out. The order is that of the child tree, so positions are comparable between
        // two contents built the same way.
        if (w->focusPolicy() & Qt::TabFocus)
            out.push_back(w);
    }
    return out;
}

} // namespace

bool heldForClick(QWidget* host, const std::function<void()>& redraw) {
    // A click needs press and release on the same widget, and an open menu may belong to the
    // content. Replacing the content in between would lose either, so the caller gets true and
    // must not redraw now.
    if (QGuiApplication::mouseButtons() == Qt::NoButton && !QApplication::activePopupWidget())
        return false;
    static constexpr const char* pending = "vantrelRedrawPending";
    // The mark on the host lets repeated calls share one timer. The redraw of the call that
    // started it is the one that runs.
    if (!host->property(pending).toBool()) {
        host->setProperty(pending, true);
        // With the host as context, the timer does nothing once the host is destroyed.
        QTimer::singleShot(30, host, [host, redraw] {
            // The mark is cleared before redraw(), which may come back here with the button still
            // down; were it still set, no new timer would start and the redraw would be lost.
            host->setProperty(pending, false);
            redraw();
        });
    }
    return true;
}

void swapContent(QWidget* old, QWidget* fresh) {
    // The old content goes first: showing the new one lays out its host and the page around at
    // once, which should not make room for both.
    delete old;
    // The fresh content must already be a child of its host. Because the old one is deleted on the
    // spot, this must not be called from a signal handler of a widget inside it; a null `old` is
    // fine.
    QWidget* host = fresh->parentWidget();
    if (host->isVisible())
        fresh->show();
    // Lays the host out now instead of on the next event pass, so the new content does not appear
    // first at a wrong size.
    if (QLayout* layout = host->layout())
        layout->activate();
}

FocusHold::FocusHold(QWidget* host, QWidget* content) : host_(host) {
    QWidget* focused = QApplication::focusWidget();
    if (!content || !focused || !content->isAncestorOf(focused))
        return;
    const auto controls = focusable(content);
    // A focused widget that is not in the list gives -1, and restore() then does nothing.
    index_ = controls.indexOf(focused);
    count_ = controls.size();
    // Parking the focus on the host keeps Qt from passing it to some other control when the
    // content is deleted. It is also how restore() can tell that the user has not moved it since.
    host_->setFocus(Qt::OtherFocusReason);
}

void FocusHold::restore(QWidget* content) const {
    if (index_ < 0 || QApplication::focusWidget() != host_)
        return;
    const auto controls = focusable(content);
    // The position means the same control only while the count is unchanged. With the third of
    // five controls held (index 2, count 5), a content of four gets no focus, since its third may
    // be a different button.
    if (controls.size() != count_ || !controls[index_]->isEnabled())
        return;
    if (!content->isVisible() && host_->isVisible())
        content->show(); // the layout would show it only on its next pass
    controls[index_]->setFocus(Qt::OtherFocusReason);
}

} // namespace OfficeViews

// --- the switch ---

OfficeSwitch::OfficeSwitch(bool on, bool busy, std::function<void(bool)> onChange, QWidget* parent)
    : QAbstractButton(parent), on_(on), busy_(busy) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(on ? txt("switch.on") : txt("switch.off"));
    // The callback gets the wanted state, but on_ is not changed here: the switch goes on showing
    // the old state until the change is confirmed from outside. A click while busy is swallowed.
    connect(this, &QAbstractButton::clicked, this, [this, onChange = std::move(onChange)] {
        if (!busy_ && onChange)
            onChange(!on_);
    });
}

QSize OfficeSwitch::sizeHint() const {
    const QFontMetrics fm(KitFont::font(11));
    // Room for the wider of the two words, so the width stays put when the state changes. The
    // height is the 26-pixel track, a gap of 2 and one line of text.
    const int text =
        std::max(fm.horizontalAdvance(txt("switch.on")), fm.horizontalAdvance(txt("switch.off")));
    return {std::max(46, text), 26 + 2 + fm.height()};
}

void OfficeSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(busy_ ? 0.5 : 1.0);
    const double x = (width() - 46) / 2.0;
    QPainterPath track;
    track.addRoundedRect(QRectF(x, 0, 46, 26), 13, 13);
    p.fillPath(track, on_ ? Kel::purple() : Kel::colorFromHex(OfficeColor::switchOff));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // On is at the right in left-to-right languages and at the left in right-to-left ones. The
    // 20-pixel knob keeps 3 pixels from the track's end: at the right it covers x + 23 to x + 43
    // of 46.
    const bool knobRight = on_ != rtl;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(knobRight ? x + 46 - 23 : x + 3, 3, 20, 20));
    p.setFont(KitFont::font(11));
    p.setPen(on_ ? Kel::deep() : Kel::muted());
    p.drawText(QRect(0, 28, width(), height() - 28), Qt::AlignHCenter | Qt::AlignTop,
               on_ ? txt("switch.on") : txt("switch.off"));
}

// --- details ---

OfficeDetails::OfficeDetails(const BoardInfo& b, const RmInfo& info, const RmHealth& h, std::int64_t nowMs,
                             QWidget* parent)
    : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(14, 8, 14, 8);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    int row = 0;
    for (const auto& r : RemoteOffice::detailsRows(b.rssi, info, h, nowMs)) {
        grid->addWidget(OfficeViews::label(qs(r.label), 12.5, false, Palette::muted, false, this), row, 0,
                        Qt::AlignLeading | Qt::AlignTop);
        grid->addWidget(OfficeViews::label(qs(r.value), 12.5, true, r.color, false, this), row, 1,
                        Qt::AlignLeading | Qt::AlignTop);
        // Counts only the rows delivered, so details left out by detailsRows() leave no gap in the
        // grid.
        ++row;
    }
    // The value column takes the spare width, which keeps the labels tight at the leading edge.
    grid->setColumnStretch(1, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void OfficeDetails::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(shape, Kel::tint());
}

// --- device box ---

OfficeDeviceBox::OfficeDeviceBox(const RmInfo& info, const RmDevice& d, std::int64_t sinceMs,
                                 OfficeViews::Act act, OfficeViews::Ask ask, QWidget* parent)
    : QWidget(parent) {
    const QString name = qs(RemoteOffice::displayName(d));
    const bool blocked = info.isBlocked(d.fp);
    auto* row = new QHBoxLayout(this);
    // The extra 6 at the top is space above the frame; paintEvent() starts the outline at 6.5 to
    // match, so the two must change together.
    row->setContentsMargins(12, 9 + 6, 10, 9);
    row->setSpacing(10);

    auto* left = new QWidget(this);
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* line1 = new QWidget(left);
    auto* line1Row = new QHBoxLayout(line1);
    line1Row->setContentsMargins(0, 0, 0, 0);
    line1Row->setSpacing(0);
    auto* nameLabel = OfficeViews::label(name, 13, true, Palette::ink, false, line1);
    // Tooltips also guess between plain and rich text, so the name is escaped here, unlike in the
    // label.
    nameLabel->setToolTip(name.toHtmlEscaped());
    line1Row->addWidget(nameLabel);
    // Blocked wins over connected: a blocked device shows no live mark even if it is still
    // connected.
    if (blocked) {
        line1Row->addWidget(
            OfficeViews::label(QString::fromUtf8("   \xE2\xA6\xB8 ") + txt("remote.dev.blocked"), 11.5, true,
                               Palette::bad, false, line1));
    } else if (info.connected(d.fp).value_or(false)) {
        line1Row->addWidget(OfficeViews::label(QString::fromUtf8("   \xE2\x97\x8F ") + txt("remote.dev.live"),
                                               11.5, true, Palette::good, false, line1));
    }
    line1Row->addStretch(1);
    column->addWidget(line1);
    QString html;
    for (const auto& piece : RemoteOffice::meta(info, d, sinceMs)) {
        // All pieces go into one rich-text label so that they wrap together as a single line. The
        // text is escaped before the spaces are replaced, or the "&nbsp;" itself would be escaped;
        // the replacement is needed because HTML shows a run of spaces as one.
        html += QString("<span style=\"color:%1;%2\">%3</span>")
                    .arg(Kel::colorFromHex(piece.color).name(), piece.semibold ? "font-weight:600;" : "",
                         qs(piece.text).toHtmlEscaped().replace("  ", "&nbsp; "));
    }
    auto* meta = new QLabel(html, left);
    meta->setTextFormat(Qt::RichText);
    meta->setWordWrap(true);
    meta->setFont(KitFont::font(12));
    meta->setObjectName("meta");
    column->addWidget(meta);
    if (blocked) {
        // The effect sits on the text part alone, so the buttons of a blocked device keep their
        // full strength.
        auto* faded = new QGraphicsOpacityEffect(left);
        faded->setOpacity(0.55);
        left->setGraphicsEffect(faded);
    }
    row->addWidget(left, 1);

    // The handlers run long after this constructor, when `info` and `d` may be gone, so they hold
    // copies of the fingerprint and the name.
    const RmFingerprint fp = d.fp;
    if (!blocked) {
        auto* menu = new QMenu(this);
        for (auto [code, key] :
             {std::pair{RmDuration::minutes15, "remote.dur.15m"},
              std::pair{RmDuration::hour, "remote.dur.1h"}, std::pair{RmDuration::month, "remote.dur.1month"},
              std::pair{RmDuration::forever, "remote.dur.forever"}}) {
            QAction* a = menu->addAction(txt(key));
            connect(a, &QAction::triggered, this, [act, fp, code] {
                act("extend",
                    [fp, code](VtlClient& c) { return c.rmDevice(RmDeviceAction::extend, fp, code); });
            });
        }
        // The button's action needs the button itself, which does not exist until its constructor
        // returns. The shared pointer is filled in right after, and QPointer turns null if the
        // button is destroyed.
        auto at = std::make_shared<QPointer<SmallButton>>();
        auto* extend = new SmallButton(
            txt("remote.extend") + QString::fromUtf8("  \xE2\x96\xBE"), true,
            [menu, at] {
                if (*at)
                    menu->popup((*at)->mapToGlobal(QPoint(0, (*at)->height())));
            },
            this);
        *at = extend;
        menu->setObjectName("durations");
        extend->setObjectName("extend");
        row->addWidget(extend);
    }
    auto* remove = new SmallButton(
        txt("remote.remove"), true,
        [act, ask, fp, name] {
            if (ask(txt("remote.remove"),
                    qs(L10n::t("remote.confirm.remove", Bidi::isolate(name.toStdString()))),
                    txt("remote.remove"), false))
                act("remove", [fp](VtlClient& c) {
                    return c.rmDevice(RmDeviceAction::remove, fp, RmDuration::cancel);
                });
        },
        this);
    remove->setObjectName("remove");
    row->addWidget(remove);
    if (blocked) {
        auto* unblock = new SmallButton(
            txt("remote.unblock"), true,
            [act, fp] {
                act("unblock", [fp](VtlClient& c) {
                    return c.rmDevice(RmDeviceAction::unblock, fp, RmDuration::cancel);
                });
            },
            this);
        unblock->setObjectName("unblock");
        row->addWidget(unblock);
    } else {
        // The wording of the question depends on whether the record has blockedDevices, the same
        // field that changes the footer.
        const char* question = info.blockedDevices ? "remote.confirm.block2" : "remote.confirm.block";
        auto* block = new SmallButton(
            txt("remote.block"), true,
            [act, ask, fp, name, question] {
                if (ask(txt("remote.block"), qs(L10n::t(question, Bidi::isolate(name.toStdString()))),
                        txt("remote.block"), true))
                    act("block", [fp](VtlClient& c) {
                        return c.rmDevice(RmDeviceAction::block, fp, RmDuration::cancel);
                    });
            },
            this);
        block->setObjectName("block");
        row->addWidget(block);
    }
    setProperty("blocked", blocked);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void OfficeDeviceBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 6.5, -0.5, -0.5), 10, 10);
    p.fillPath(shape, Qt::white);
    p.setPen(QPen(Kel::line(), 1));
    p.drawPath(shape);
}

// --- footer ---

OfficeFooter::OfficeFooter(const RmInfo& info, OfficeViews::Act act, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 12, 0, 0);
    row->setSpacing(8);
    auto* line =
        OfficeViews::label(qs(RemoteOffice::footerLine(info)), 11.5, false, Palette::muted, true, this);
    // Lets the user copy the support code with the mouse.
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->setObjectName("support");
    row->addWidget(line, 1);
    if (RemoteOffice::offersUnblockOld(info)) {
        auto* unblock = new PlainButton(
            txt("remote.unblock"), 11.5, Palette::purple,
            [act] {
                act("unblock old", [](VtlClient& c) {
                    // This command concerns no single device, so an empty fingerprint goes with
                    // it.
                    return c.rmDevice(RmDeviceAction::unblockOld, RmFingerprint{}, RmDuration::cancel);
                });
            },
            this);
        unblock->setObjectName("unblockOld");
        row->addWidget(unblock);
    }
}

// --- pulsing dot ---

PulseDot::PulseDot(const QColor& color, QWidget* parent)
    : QWidget(parent), color_(color), timer_(new FrameTimer(this, 50)),
      startMs_(QDateTime::currentMSecsSinceEpoch()) {
    setFixedSize(8, 8);
}

void PulseDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Eases in and out between full and a quarter every 0.8 s, reversing each time.
    const double t =
        std::fmod(static_cast<double>(QDateTime::currentMSecsSinceEpoch() - startMs_) / 800.0, 2.0);
    // Folds the 0 to 2 range into a way there and back. At 400 ms t is 0.5 and the opacity 0.625,
    // at 800 ms it is lowest at 0.25, and at 1200 ms it is 0.625 again.
    const double phase = t < 1 ? t : 2 - t;
    const double eased = (1 - std::cos(phase * M_PI)) / 2;
    // With the timer inactive the dot is drawn at full strength, so it does not stay stuck halfway
    // through a fade.
    p.setOpacity(timer_->active() ? 1.0 - 0.75 * eased : 1.0);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(rect());
}

} // namespace vantrel
