/*
 * Draws the card by building its whole content anew from the model at each change, not by updating
 * widgets in place. Clicks go to the model (`toggle`, `share`, `openDetails`, `userAct`); its
 * `changed` signal comes back to `rebuild`, which redraws, and then to `syncSheet`, which opens
 * the share sheet when the model is sharing. The card owns the model, while the content and the
 * sheet are held by guarded pointers, because Qt can delete either of them by itself.
 */
#include "Remote/RemoteOfficeCard.h"

#include "Kit/Icons.h"
#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/KitFont.h"
#include "Remote/OfficeRules.h"
#include "Remote/OfficeViews.h"
#include "Remote/ShareSheet.h"
#include "Runtime/Clock.h"
#include "Text/L10n.h"
#include "Vtl/VtlClient.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantrel {

namespace {

using OfficeViews::named;
using OfficeViews::qs;
using OfficeViews::row;
using OfficeViews::txt;

// The still dot before the state line. Its colour never changes after construction: a new state
// gets a new dot with the next rebuild.
class Dot : public QWidget {
public:
    Dot(std::uint32_t argb, QWidget* parent) : QWidget(parent), color_(Kel::colorFromHex(argb)) {
        setFixedSize(9, 9);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        p.drawEllipse(rect());
    }

private:
    QColor color_;
};

} // namespace

// The answer has three values: nullopt means leave everything as it is, false go on without
// wiping, true go on and wipe. Turning off with the box ticked gives true; turning on has no check
// box, so going on gives false. The call blocks in `exec` until the user has answered.
OfficeCardModel::Confirm RemoteOfficeCard::messageBoxConfirm(QWidget* parent) {
    return [parent](bool wantOn) -> std::optional<bool> {
        QMessageBox box(QMessageBox::Information, txt("remote.office.title"), txt("remote.office.title"),
                        QMessageBox::NoButton, parent);
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(txt(wantOn ? "remote.confirm.on" : "remote.confirm.off"));
        QPushButton* go = box.addButton(txt(wantOn ? "remote.turnon" : "remote.turnoff"),
                                        wantOn ? QMessageBox::AcceptRole : QMessageBox::DestructiveRole);
        QPushButton* cancel = box.addButton(txt("remote.cancel"), QMessageBox::RejectRole);
        // Escape and closing the window then count as cancel, which ends below as nullopt because
        // the clicked button is not `go`.
        box.setEscapeButton(cancel);
        box.setDefaultButton(go);
        QCheckBox* wipe = nullptr;
        if (!wantOn) {
            wipe = new QCheckBox(txt("remote.off.wipe"));
            // The message box takes ownership of the check box, so `wipe` may be read only while
            // `box` lives, as it is below.
            box.setCheckBox(wipe);
        }
        box.exec();
        if (box.clickedButton() != go)
            return std::nullopt;
        return wipe && wipe->isChecked();
    };
}

RemoteOfficeCard::RemoteOfficeCard(RemoteFace remote, BoardInfo b, Hooks hooks, QWidget* parent)
    : Card(parent), remote_(remote), hooks_(std::move(hooks)) {
    // The defaults are filled in before the model is made, since the model is handed `confirm` in
    // its constructor and `rebuild` uses the other two without testing them.
    if (!hooks_.confirm)
        hooks_.confirm = messageBoxConfirm(this);
    if (!hooks_.ask)
        hooks_.ask = OfficeViews::messageBoxAsk(this);
    if (!hooks_.wallMs)
        hooks_.wallMs = [] { return Clock::current()->wallMs(); };
    model_ = std::make_unique<OfficeCardModel>(remote, std::move(b), hooks_.confirm);
    listen_ = model_->changed.connect([this] {
        rebuild();
        syncSheet();
    });
    // The first drawing is called directly: the listener was connected only after the model was
    // built, so no change has reached it yet.
    rebuild();
}

RemoteOfficeCard::~RemoteOfficeCard() {
    // Listening ends first, so that nothing the model signals from here on rebuilds a card that is
    // going away.
    listen_.disconnect();
    if (sheet_) {
        // The sheet's parent is the window, not the card, so it has to be deleted here. Its
        // connections are cut before that, because deleting it emits `destroyed`, whose handler
        // would call back into the card during its destruction.
        QObject::disconnect(sheet_, nullptr, this, nullptr);
        delete sheet_;
    }
}

ShareSheet* RemoteOfficeCard::shareSheet() const {
    return sheet_;
}

void RemoteOfficeCard::showEvent(QShowEvent* event) {
    Card::showEvent(event);
    model_->setShown(true);
}

void RemoteOfficeCard::hideEvent(QHideEvent* event) {
    Card::hideEvent(event);
    model_->setShown(false);
}

// Runs after every change, so the test of `sheet_` keeps a second sheet from opening over the
// first. It only opens: when `sharing` turns false, nothing here closes the sheet.
void RemoteOfficeCard::syncSheet() {
    if (model_->sharing() && !sheet_) {
        auto* sheet = new ShareSheet(remote_, model_->board(), model_->sharingOwn(), window());
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet_ = sheet;
        // `finished` reports an ordinary close, `destroyed` a sheet deleted without one, for
        // example together with its window. An ordinary close leads to both, as the sheet deletes
        // itself on closing, so `sheetClosed` has to bear a second call.
        QObject::connect(sheet, &QDialog::finished, this, [this] { model_->sheetClosed(); });
        QObject::connect(sheet, &QObject::destroyed, this, [this] { model_->sheetClosed(); });
        // `open` returns at once, unlike `exec`, so the change handler that led here is not held
        // up while the sheet is showing.
        sheet->open();
    }
}

void RemoteOfficeCard::rebuild() {
    // The first drawing is never put off, as there is no content to protect yet. Later ones may
    // be; the repeated call reads the model afresh, so it shows the newest state even if several
    // changes came in between.
    if (content_ && OfficeViews::heldForClick(this, [this] { rebuild(); }))
        return;
    // Must be made while `content_` is still the old content, because that is where it looks for
    // the focus.
    const OfficeViews::FocusHold focus(this, content_);
    QWidget* const old = content_;
    const OfficeCardModel& m = *model_;
    auto* content = new QWidget(this);
    content_ = content;
    auto* col = OfficeViews::column(content);

    // The head: title and state on the left, the switch on the right.
    auto* head = row(0);
    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    left->addLayout(OfficeViews::cloudTitle(txt("remote.office.title"), 18, 13.5, 8, content));
    left->addSpacing(4);
    if (m.on()) {
        const auto state = RemoteOffice::stateLine(m.answer(), m.link());
        auto* line = row(8);
        line->addWidget(new Dot(state.color, content), 0, Qt::AlignVCenter);
        line->addWidget(
            named(OfficeViews::label(qs(state.text), 12.5, false, OfficeColor::ink, true, content), "state"),
            1);
        left->addLayout(line);
    } else {
        left->addWidget(
            named(OfficeViews::label(txt("remote.off.explain"), 12, false, Palette::muted, true, content),
                  "explain"));
    }
    head->addLayout(left, 1);
    head->addSpacing(12);
    auto* sw = new OfficeSwitch(
        m.on(), m.busy(), [this](bool want) { model_->toggle(want); }, content);
    sw->setObjectName("switch");
    head->addWidget(sw, 0, Qt::AlignTop);
    col->addLayout(head);

    // Outside the on/off branches, so a failed switch is explained whichever state the card is
    // left in.
    if (!m.error().empty()) {
        col->addSpacing(8);
        col->addWidget(
            named(OfficeViews::label(qs(m.error()), 12.5, false, Palette::bad, true, content), "error"));
    }

    if (m.on()) {
        // May be null although the switch is on. What is read from the printer's record below is
        // guarded by it, while the share buttons depend on `full` alone.
        const RmInfo* info = m.answer();
        const bool full = m.full();
        col->addSpacing(12);
        auto* actions = row(14);
        auto* share = OfficeViews::addButton(
            actions, "share", txt("remote.share"), true, !full, 180, [this] { model_->share(false); },
            content);
        // Qt shows a tooltip that looks like markup as rich text; escaping keeps the words
        // literal.
        share->setToolTip(full ? txt("remote.full").toHtmlEscaped() : QString());
        if (info && info->health) {
            const QString text = m.details()
                                     ? txt("remote.details.hide") + QString::fromUtf8("  \xE2\x96\xB4")
                                     : txt("remote.details") + QString::fromUtf8("  \xE2\x96\xBE");
            auto* details = named(new QPushButton(text, content), "details");
            details->setFlat(true);
            details->setCursor(Qt::PointingHandCursor);
            details->setFont(KitFont::font(12.5, QFont::DemiBold));
            details->setStyleSheet(
                QString("QPushButton{border:none;padding:0;color:%1;}").arg(Kel::purple().name()));
            // With `content` as its context the connection goes together with this content; `this`
            // outlives it, being its parent.
            QObject::connect(details, &QPushButton::clicked, content, [this] { model_->openDetails(); });
            actions->addWidget(details);
        }
        if (full) {
            actions->addWidget(
                named(OfficeViews::label(txt("remote.full"), 12, false, Palette::muted, true, content),
                      "fullNote"),
                1);
        }
        actions->addStretch(1);
        col->addLayout(actions);

        if (RemoteOffice::selfAddable(m.board().serial, hooks_.wallMs())) {
            col->addSpacing(8);
            auto* self = new KelButton(
                txt("remote.self"), false, !full, 0, [this] { model_->share(true); }, content);
            self->setObjectName("self");
            col->addWidget(self, 0, Qt::AlignLeading);
        }
        // The same conditions as for the details button, plus `details`: the panel never stands
        // without the button that hides it. `info` is tested before `health`, which is read
        // through it.
        if (m.details() && info && info->health) {
            col->addSpacing(8);
            col->addWidget(named(new OfficeDetails(m.board(), *info, *info->health, hooks_.wallMs(), content),
                                 "detailsPanel"));
        }
        if (info) {
            col->addSpacing(12);
            col->addWidget(
                OfficeViews::label(qs(L10n::t("remote.devices.title", std::to_string(m.deviceCount()))), 13,
                                   true, Palette::deep, false, content));
            col->addSpacing(2);
            if (info->devices.empty()) {
                col->addWidget(named(
                    OfficeViews::label(txt("remote.devices.none"), 12, false, Palette::muted, true, content),
                    "none"));
            }
            // The boxes and the footer take `act` by value, so it may be a local here; its
            // captured `this` stays valid because those widgets are descendants of the card.
            const OfficeViews::Act act = [this](const std::string& label,
                                                std::function<RmDone(VtlClient&)> op) {
                model_->userAct(label, std::move(op));
            };
            for (const auto& d : info->devices) {
                col->addWidget(
                    named(new OfficeDeviceBox(*info, d, m.ageMs(), act, hooks_.ask, content), "device"));
            }
            if (!info->id.empty()) {
                col->addWidget(named(new OfficeFooter(*info, act, content), "footer"));
            }
        }
    }
    addContent(content);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    contentLayout()->setAlignment(content, Qt::AlignTop);
    contentLayout()->itemAt(contentLayout()->indexOf(content))->setAlignment(Qt::Alignment());
    OfficeViews::swapContent(old, content);
    // Comes last, when the new controls are in the layout and shown: the focus goes to the control
    // at the same place as before.
    focus.restore(content);
}

} // namespace vantrel
