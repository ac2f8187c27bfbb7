/*
 * Builds the settings page and connects its controls to a `SettingsModel`, which holds the state.
 * Handlers change the model and then call `refresh`, which copies the state back into the widgets,
 * so a switch that could not be stored returns to its old position. Blocking work, such as writing
 * to the printer or checking and changing the print queues, runs through `offMain` and reports
 * back on the main actor. The constructor builds the widgets before it subscribes to the driver
 * and to language changes; the fields are filled when the screen is shown.
 */
#include "Screens/SettingsScreen.h"

#include "Base/Error.h"
#include "Kit/Card.h"
#include "Kit/CheckBox.h"
#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/KitFont.h"
#include "Kit/RadioRow.h"
#include "Kit/TickSlider.h"
#include "Runtime/CancellationError.h"
#include "Runtime/MainActor.h"
#include "Screens/ScreenLayout.h"
#include "Screens/TextStyles.h"
#include "Text/L10n.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantrel {

namespace {

// A row of controls that takes clicks as one button (the borderless-fit check box and its text).
class ClickRow : public QAbstractButton {
public:
    explicit ClickRow(QWidget* parent) : QAbstractButton(parent) { setCursor(Qt::PointingHandCursor); }

protected:
    // QAbstractButton leaves painting to its subclasses. The row has nothing of its own to draw,
    // as its child widgets paint themselves.
    void paintEvent(QPaintEvent*) override {}
};

// Runs `work` on a task of the driver's own and hands its outcome to `done` on the main actor,
// unless the screen went first.
template <class R>
void offMain(SettingsFace driver, std::function<R()> work, const std::weak_ptr<bool>& alive,
             std::function<void(R)> done) {
    // `work` runs away from the main actor and must not touch the screen, so callers capture
    // copies. If it throws, nothing is posted and `done` does not run.
    driver.spawn([work = std::move(work), alive, done = std::move(done)] {
        auto value = std::make_shared<R>(work());
        MainActor::tryPost([alive, value, done] {
            // The check and the call both run on the main actor, where the screen is also
            // destroyed, so it cannot vanish between them.
            if (alive.lock())
                done(std::move(*value));
        });
    });
}

} // namespace

SettingsScreen::SettingsScreen(SettingsFace driver, Options options, QWidget* parent)
    : QWidget(parent), driver_(driver), options_(std::move(options)), model_(driver.settings()) {
    if (!options_.confirmReset)
        options_.confirmReset = [](QWidget* owner) {
            QMessageBox box(QMessageBox::Question, q(L10n::t("settings.reset")),
                            q(L10n::t("settings.reset.confirm")), QMessageBox::NoButton, owner);
            // Plain text keeps Qt from reading markup into the message.
            box.setTextFormat(Qt::PlainText);
            auto* yes = box.addButton(q(L10n::t("common.yes")), QMessageBox::DestructiveRole);
            // "No" is the default button, so pressing Enter does not reset anything.
            box.setDefaultButton(box.addButton(q(L10n::t("common.no")), QMessageBox::RejectRole));
            box.exec();
            // Closing the box without choosing "yes" counts as a refusal.
            return box.clickedButton() == yes;
        };
    if (!options_.alert)
        options_.alert = [](QWidget* owner, const std::string& title, const std::string& text) {
            QMessageBox box(QMessageBox::Information, q(title), q(text), QMessageBox::NoButton, owner);
            box.setTextFormat(Qt::PlainText);
            box.addButton(q(L10n::t("common.ok")), QMessageBox::RejectRole);
            box.exec();
        };
    // Comes before the subscriptions, because their handlers refresh widgets that are created
    // here.
    build();

    bag_.push_back(driver_.printDefaultsRevObservable().connect([this](const std::int64_t&) {
        model_.defaultsChanged();
        refresh();
    }));
    auto calWatch = [this] {
        // The key covers only the shift printer's serial and calibration, so a record that differs
        // in other ways does not touch the shift fields.
        const std::string key = SettingsModel::watchKey(facts());
        if (key != watchKey_) {
            watchKey_ = key;
            model_.calChanged(facts());
        }
        refresh(); // the shift line names the printer
    };
    bag_.push_back(
        driver_.boardObservable().connect([calWatch](const std::optional<BoardInfo>&) { calWatch(); }));
    bag_.push_back(driver_.usbObservable().connect([calWatch](const UsbState&) { calWatch(); }));
    std::weak_ptr<bool> alive = alive_;
    // Every text is set again by `refresh`, so a language change needs nothing more than that.
    l10nToken_ = L10n::shared().observe([this, alive](const std::string&) {
        if (alive.lock())
            refresh();
    });
    // The fields are still empty here, so the key is only noted as the starting point for later
    // comparisons.
    watchKey_ = SettingsModel::watchKey(facts());
    refresh();
}

SettingsScreen::~SettingsScreen() {
    *alive_ = false;
    // This observer is registered with the shared L10n and not kept in `bag_`, so it has to be
    // taken off by its token.
    L10n::shared().unobserve(l10nToken_);
}

SettingsFacts SettingsScreen::facts() const {
    // Gathered anew on each call, so decisions rest on the driver's present state and not on an
    // earlier copy.
    SettingsFacts f;
    f.chosenSerial = driver_.settings().printerSerial();
    f.cableSerials = driver_.cableSerials();
    f.board = driver_.board();
    f.usbBoard = driver_.usb().board;
    return f;
}

void SettingsScreen::build() {
    auto* column = ScreenLayout::scrollingColumn(this, {15, 12, 15, 14});
    // The column's parent widget is the scrolled page itself, which then serves as the parent of
    // the cards.
    auto* content = column->parentWidget();
    content->setObjectName("settingsContent");
    content->setAutoFillBackground(true); // the window's colour under the cards

    // The print queue.
    auto* queue = ScreenLayout::notedCard(content, &queueTitle_, &queueStatus_, 4, 8);
    QHBoxLayout* buttons = nullptr;
    auto* buttonRow = ScreenLayout::cardRow(queue, 10, &buttons);
    // Buttons and radio rows are created with empty texts; the `refresh` at the end of the
    // constructor fills them in the current language.
    install_ = new KelButton(
        {}, false, true, 150, [this] { setup(PrinterSetup::Action::install); }, buttonRow);
    remove_ = new KelButton(
        {}, false, false, 150, [this] { setup(PrinterSetup::Action::uninstall); }, buttonRow);
    buttons->addWidget(install_);
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    column->addWidget(queue);

    // The application.
    auto* app = ScreenLayout::titledCard(content, &appTitle_);
    app->contentLayout()->addSpacing(4);
    openWhen_ = TextStyles::body(app);
    app->contentLayout()->addWidget(openWhen_);
    app->contentLayout()->addSpacing(2);
    // The two rows are the two values of one setting. Neither switches the other off: `refresh`
    // sets both from `model_.onPrint`.
    onPrintRow_ = new RadioRow({}, true, [this] { setOnPrint(true); });
    onErrorRow_ = new RadioRow({}, false, [this] { setOnPrint(false); });
    for (auto* radio : {onPrintRow_, onErrorRow_}) {
        auto* indent = new QWidget(app);
        auto* h = new QHBoxLayout(indent);
        h->setContentsMargins(18, 0, 0, 0);
        // The rows were created without a parent; from here on the indenting widget owns them.
        radio->setParent(indent);
        h->addWidget(radio, 1);
        app->contentLayout()->addWidget(indent);
    }
    column->addWidget(app);

    // The page position.
    auto* place = ScreenLayout::notedCard(content, &placeTitle_, &shiftPlace_, 2, 6);
    auto* pl = place->contentLayout();
    QHBoxLayout* grid = nullptr;
    auto* gridRow = ScreenLayout::cardRow(place, 18, &grid);
    for (std::size_t c = 0; c < 2; ++c) {
        QVBoxLayout* v = nullptr;
        auto* col = ScreenLayout::column(gridRow, 0, &v);
        for (std::size_t r = 0; r < 3; ++r) {
            // Fields run down each column: the left one holds 0 to 2 and the right one 3 to 5, so
            // column 1, row 2 is field 5, the borderless margin. The index must match
            // `SettingsModel::labels` and `fields`.
            const std::size_t i = c * 3 + r;
            QHBoxLayout* h = nullptr;
            auto* fieldRow = ScreenLayout::row(col, 0, &h);
            h->setContentsMargins(0, 4, 0, 4);
            labels_[i] = TextStyles::body(fieldRow);
            h->addWidget(labels_[i], 1);
            h->addSpacing(10);
            auto* edit = new QLineEdit(fieldRow);
            edit->setObjectName(QString("field%1").arg(i));
            edit->setFont(KitFont::font(14));
            edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            edit->setFixedWidth(70);
            edit->setStyleSheet(QString("QLineEdit { background: white; color: %1; border: 1px solid %2;"
                                        " border-radius: 4px; padding: 6px 8px; }")
                                    .arg(Kel::ink().name(), Kel::line().name()));
            // `textEdited` fires for the user's typing but not for `setText`, so a refresh does
            // not write back into the model. The size check covers the time before `load`, when
            // the model has no fields.
            QObject::connect(edit, &QLineEdit::textEdited, this, [this, i](const QString& text) {
                if (model_.fields.size() == SettingsModel::fieldCount)
                    model_.fields[i] = text.toStdString();
            });
            fields_[i] = edit;
            h->addWidget(edit);
            v->addWidget(fieldRow);
        }
        grid->addWidget(col, 1, Qt::AlignTop);
    }

    pl->addSpacing(6);
    // The whole row is one click target, so the text toggles the setting as well as the box does.
    auto* bleed = new ClickRow(place);
    auto* bh = new QHBoxLayout(bleed);
    bh->setContentsMargins(0, 0, 0, 0);
    bh->setSpacing(8);
    fullBleedBox_ = new CheckBox(true, bleed);
    // The box and the text let mouse events through to the row beneath; otherwise they could take
    // the click and the row would not see it.
    fullBleedBox_->setAttribute(Qt::WA_TransparentForMouseEvents);
    fullBleedText_ = TextStyles::body(bleed);
    fullBleedText_->setAttribute(Qt::WA_TransparentForMouseEvents);
    bh->addWidget(fullBleedBox_);
    bh->addWidget(fullBleedText_, 1);
    QObject::connect(bleed, &QAbstractButton::clicked, this, [this] { toggleFullBleed(); });
    pl->addWidget(bleed);

    pl->addSpacing(10);
    QHBoxLayout* dark = nullptr;
    auto* darkRow = ScreenLayout::cardRow(place, 0, &dark);
    darknessLabel_ = TextStyles::styled(darkRow, 14, QFont::Normal, Kel::ink(), false);
    dark->addWidget(darknessLabel_);
    dark->addSpacing(12);
    slider_ = new TickSlider(
        SettingsModel::minDarkness, SettingsModel::maxDarkness, 0,
        [this] {
            // The model takes the new value first, since `refresh` then draws the number beside
            // the slider from it and hides the status text the model has cleared.
            model_.darknessMoved(slider_->value());
            refresh();
        },
        darkRow);
    dark->addWidget(slider_, 1);
    darknessValue_ = TextStyles::styled(darkRow, 14, QFont::DemiBold, Kel::ink(), false);
    // A fixed width keeps the slider's length steady while the text changes between "0" and "+5".
    darknessValue_->setFixedWidth(40);
    darknessValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    dark->addWidget(darknessValue_);
    pl->addSpacing(1);
    hint_ = TextStyles::muted(place);
    pl->addWidget(hint_);

    pl->addSpacing(10);
    QHBoxLayout* actions = nullptr;
    auto* actionRow = ScreenLayout::cardRow(place, 10, &actions);
    save_ = new KelButton(
        {}, true, true, 110, [this] { save(); }, actionRow);
    reset_ = new KelButton(
        {}, false, true, 110, [this] { reset(); }, actionRow);
    saved_ = TextStyles::styled(actionRow, 12.5, QFont::Normal, Kel::muted());
    saved_->setObjectName("saved");
    actions->addWidget(save_);
    actions->addWidget(reset_);
    actions->addSpacing(2);
    actions->addWidget(saved_, 1);
    column->addWidget(place);
    column->addStretch(1);
}

void SettingsScreen::retranslate() {
    // Only texts that do not depend on the state are set here. The install button is left out
    // because its wording changes with the queue state, which `refresh` handles.
    queueTitle_->setText(q(L10n::t("settings.queue")));
    appTitle_->setText(q(L10n::t("settings.app")));
    openWhen_->setText(q(L10n::t("settings.openwhen")));
    onPrintRow_->setText(q(L10n::t("settings.showonprint")));
    onErrorRow_->setText(q(L10n::t("settings.showonerror")));
    placeTitle_->setText(q(L10n::t("settings.placement")));
    for (std::size_t i = 0; i < SettingsModel::fieldCount; ++i)
        labels_[i]->setText(q(L10n::t(SettingsModel::labels[i])));
    fullBleedText_->setText(q(L10n::t("settings.fullbleed")));
    darknessLabel_->setText(q(L10n::t("settings.darkness")));
    hint_->setText(q(L10n::t("settings.darkness.hint")));
    save_->setText(q(L10n::t("settings.save")));
    reset_->setText(q(L10n::t("settings.reset")));
    remove_->setText(q(L10n::t("settings.uninstall")));
}

void SettingsScreen::refresh() {
    retranslate();
    const auto line = model_.queueLine();
    // The line stays hidden until the first queue check has answered.
    queueStatus_->setVisible(line.has_value());
    if (line) {
        queueStatus_->setText(q(line->text));
        TextStyles::setColour(queueStatus_, Kel::colorFromHex(line->colour));
    }
    const auto b = model_.queueButtons();
    install_->setText(q(b.installText));
    install_->setPrimary(b.installPrimary);
    install_->setEnabled(b.installEnabled);
    remove_->setEnabled(b.removeEnabled);
    // New texts can change the size the buttons ask for, so the layouts are told to measure them
    // again.
    for (auto* button : {install_, remove_, save_, reset_})
        button->updateGeometry();

    onPrintRow_->setOn(model_.onPrint);
    onErrorRow_->setOn(!model_.onPrint);

    const SettingsFacts f = facts();
    const auto placeLine =
        model_.shiftPlace(f, [this](const std::string& serial, const std::optional<BoardInfo>& r) {
            return driver_.nameOf(serial, r);
        });
    shiftPlace_->setVisible(placeLine.has_value());
    if (placeLine)
        shiftPlace_->setText(q(*placeLine));
    // Until `load` has run there are no values, so the field rows are hidden instead of standing
    // empty.
    const bool loaded = model_.fields.size() == SettingsModel::fieldCount;
    for (std::size_t i = 0; i < SettingsModel::fieldCount; ++i) {
        fields_[i]->parentWidget()->setVisible(loaded);
        // Setting a text moves the cursor to the end, so it is done only where field and model
        // differ. The field being typed in has already passed its text to the model and is left
        // alone.
        if (loaded && fields_[i]->text().toStdString() != model_.fields[i])
            fields_[i]->setText(q(model_.fields[i]));
    }
    fullBleedBox_->setOn(model_.fullBleed);
    if (slider_->value() != model_.darkness) {
        // With its signals blocked, the slider does not announce a value that came from the model
        // as a change.
        const QSignalBlocker quiet(slider_);
        slider_->setValue(model_.darkness);
    }
    darknessValue_->setText(q(SettingsModel::darknessText(model_.darkness)));
    saved_->setText(q(model_.saved));
    saved_->setVisible(!model_.saved.empty());
    TextStyles::setColour(saved_, model_.savedFailed ? Kel::bad() : Kel::muted());
}

void SettingsScreen::alertMessage() {
    // The message is taken out before the box opens. The default alert runs an event loop of its
    // own, in which other handlers may get here, and they must not show the same message again.
    if (auto message = std::exchange(model_.message, std::nullopt))
        options_.alert(this, message->first, message->second);
}

void SettingsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Every show event reloads the stored values, so edits that were not saved are dropped when
    // the screen is left and shown again.
    load();
    checkQueues();
}

void SettingsScreen::load() {
    model_.load(facts());
    // The key is brought level with the values just loaded, so the next record with the same
    // calibration is not taken for a change.
    watchKey_ = SettingsModel::watchKey(facts());
    refresh();
}

void SettingsScreen::toggleFullBleed() {
    model_.toggleFullBleed();
    // Drawn before the alert, so the switch already shows its real position while the box is open.
    refresh();
    alertMessage();
}

void SettingsScreen::setOnPrint(bool on) {
    model_.setOnPrint(on);
    refresh();
    alertMessage();
}

void SettingsScreen::reset() {
    // The question comes before anything is touched, and the facts are read only after the answer,
    // because the box may stay open for a while.
    if (!options_.confirmReset(this))
        return;
    model_.reset(facts());
    refresh();
}

void SettingsScreen::save() {
    const auto write = model_.save(facts());
    // Shows the outcome at once, including the notice that the shift is on its way to the printer,
    // before the slow part starts.
    refresh();
    if (!write)
        return;
    // The task gets its own copies of the driver face and the write, because it may still be
    // running after the screen is gone.
    const SettingsFace driver = driver_;
    offMain<std::optional<std::string>>(
        driver,
        [driver, w = *write]() -> std::optional<std::string> {
            try {
                const auto result =
                    driver.setOnPrinter(w.serial, [&](VtlClient& client) { return client.setCal(w.x, w.y); });
                return SettingsModel::failureOf(result);
            } catch (const CancellationError&) {
                // Caught ahead of the general handler, which would turn the cancellation into an
                // error text. Thrown on, it keeps `done` from running.
                throw; // the driver goes: nobody waits for the answer
            } catch (const std::exception& e) {
                // Any other standard exception becomes the failure reason, so the model's saving
                // state is still ended by `shiftWritten`.
                return std::string(e.what());
            }
        },
        alive_,
        [this, w = *write](const std::optional<std::string>& failure) {
            model_.shiftWritten(w, failure);
            refresh();
        });
}

void SettingsScreen::checkQueues() {
    // Copied so that the task does not reach into `options_`, which belongs to the screen.
    const PrinterSetup setup = options_.setup;
    offMain<std::pair<bool, bool>>(
        driver_,
        [setup] {
            return std::pair{setup.installed(), setup.needsUpdate()};
        },
        alive_,
        [this](const std::pair<bool, bool>& read) {
            // The pair holds "installed" first and "needs an update" second, in the order
            // `queuesRead` takes them.
            model_.queuesRead(read.first, read.second);
            refresh();
        });
}

void SettingsScreen::setup(PrinterSetup::Action action) {
    // Refuses a second run while one is going, and otherwise marks the model busy.
    if (!model_.startSetup())
        return;
    // Draws the busy state, which disables both queue buttons until the answer is in.
    refresh();
    struct Answer {
        std::optional<std::string> text;
        bool installed = false;
        bool old = false;
    };
    const PrinterSetup setup = options_.setup;
    offMain<Answer>(
        driver_,
        [setup, action] {
            Answer a;
            a.text = setup.run(action);
            // The queues are checked again after the run, whatever its answer, so a cancelled or
            // failed run still shows what is installed.
            a.installed = setup.installed();
            a.old = setup.needsUpdate();
            return a;
        },
        alive_,
        [this, action](const Answer& a) {
            model_.setupDone(action, a.text, a.installed, a.old);
            // The buttons are usable again before the result box opens.
            refresh();
            alertMessage();
        });
}

} // namespace vantrel
