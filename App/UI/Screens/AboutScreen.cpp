/*
 * Builds the About page once, then keeps it current by refilling it. build() creates the widgets
 * and leaves the translated labels empty; refresh() writes their text, colours and visibility from
 * the options, `note_` and `logShown_`. Updater changes, language changes, the log button and a
 * finished save all end in refresh(), so new state needs its display code only there. Packing the
 * support archive is the one job that leaves the main actor, and it comes back through a post that
 * first checks that the screen still exists.
 */
#include "Screens/AboutScreen.h"

#include "Driver/AppVersion.h"
#include "Kit/Card.h"
#include "Kit/Kel.h"
#include "Kit/KitButton.h"
#include "Kit/KitFont.h"
#include "Runtime/Clock.h"
#include "Runtime/MainActor.h"
#include "Screens/ScreenLayout.h"
#include "Screens/TextStyles.h"
#include "Text/L10n.h"

#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace vantrel {

namespace fs = std::filesystem;

namespace {

// A filled circle of one colour, `size` across, `drop` below the top of its box.
class Dot : public QWidget {
public:
    Dot(int size, int drop, QColor colour, QWidget* parent) : QWidget(parent), size_(size), drop_(drop) {
        setColour(colour);
        // The box grows by the drop: size 10 with drop 4 takes 10 by 14, and the circle fills y 4
        // to 14.
        setFixedSize(size, size + drop);
    }
    void setColour(const QColor& colour) {
        colour_ = colour;
        update();
    }
    const QColor& colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour_);
        p.drawEllipse(QRectF(0, drop_, size_, size_));
    }

private:
    int size_;
    int drop_;
    QColor colour_;
};

// The web site's link: its address in 13 regular purple, a pointing hand.
class LinkButton : public QAbstractButton {
public:
    LinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setFont(KitFont::font(13));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override {
        const QFontMetrics m(font());
        return {m.horizontalAdvance(text()) + 2, m.height() + 2};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(Kel::purple());
        p.drawText(rect(), Qt::AlignLeading | Qt::AlignVCenter, text());
    }
};

} // namespace

AboutScreen::AboutScreen(SettingsFace driver, Options options, QWidget* parent)
    : QWidget(parent), driver_(driver), options_(std::move(options)) {
    // Defaults are filled in before build() and refresh(), since later code uses them without
    // checking: the link calls `openUrl` directly.
    if (options_.version.empty())
        options_.version = appVersion;
    if (!options_.openUrl)
        options_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    build();
    // Watching starts after build(), since the listener runs refresh(), which needs the widgets
    // made there.
    if (options_.updater.watch)
        updaterWatch_ = options_.updater.watch([this] { refresh(); });
    // A weak pointer, as a shared one in the callback would keep the flag alive after the screen
    // and defeat the check.
    std::weak_ptr<bool> alive = alive_;
    l10nToken_ = L10n::shared().observe([this, alive](const std::string&) {
        if (alive.lock())
            refresh();
    });
    refresh();
}

AboutScreen::~AboutScreen() {
    *alive_ = false;
    // The updater's listener holds a bare `this` with no liveness check, so its connections must
    // go before the widgets do.
    updaterWatch_.clear();
    L10n::shared().unobserve(l10nToken_);
}

// The order here is the order on the page, top to bottom. Only the untranslated texts, the link
// and the company name, are set here.
void AboutScreen::build() {
    auto* column = ScreenLayout::scrollingColumn(this, {22, 18, 22, 14});
    auto* content = column->parentWidget();

    title_ = TextStyles::styled(content, 16, QFont::DemiBold, Kel::ink());
    title_->setObjectName("title");
    column->addWidget(title_);
    column->addSpacing(6);
    QHBoxLayout* upd = nullptr;
    auto* updRow = ScreenLayout::row(content, 8, &upd);
    // `dot_` is a plain QWidget pointer because Dot is local to this file; refresh() casts it
    // back, so nothing but a Dot may be stored here.
    dot_ = new Dot(9, 0, Kel::info(), updRow);
    updateText_ = TextStyles::body(updRow);
    updateText_->setObjectName("update");
    // Made without a parent and handed to the row just below, which then owns it. A click with no
    // `installNow` hook does nothing.
    installNow_ = new SmallButton({}, true, [this] {
        if (options_.updater.installNow)
            options_.updater.installNow();
    });
    installNow_->setParent(updRow);
    upd->addWidget(dot_, 0, Qt::AlignVCenter);
    upd->addWidget(updateText_, 1);
    upd->addWidget(installNow_);
    column->addWidget(updRow);

    column->addSpacing(8);
    product_ = TextStyles::body(content);
    column->addWidget(product_);
    column->addSpacing(18);
    support_ = TextStyles::body(content);
    column->addWidget(support_);
    column->addSpacing(4);
    auto* link = new LinkButton(AboutModel::webSite, content);
    QObject::connect(link, &QAbstractButton::clicked, this,
                     [this] { options_.openUrl(QUrl(AboutModel::webSite)); });
    column->addWidget(link, 0, Qt::AlignLeading);
    column->addSpacing(18);
    warranty_ = TextStyles::body(content);
    column->addWidget(warranty_);
    column->addSpacing(16);

    auto* lights = ScreenLayout::titledCard(content, &lightsTitle_);
    auto* ll = lights->contentLayout();
    ll->addSpacing(8);
    // Adds one row per legend entry and appends its two labels to `legend_`. The dots get their
    // colour here for good; the texts come from refresh(), which finds the labels by position, so
    // the calls must stay in the order lights, then keys.
    auto legendRows = [this](Card* card, const std::vector<AboutModel::LegendRow>& list) {
        QVBoxLayout* v = nullptr;
        auto* box = ScreenLayout::column(card, 6, &v);
        for (const auto& entry : list) {
            QHBoxLayout* h = nullptr;
            auto* r = ScreenLayout::row(box, 10, &h);
            h->addWidget(new Dot(10, 4, Kel::colorFromHex(entry.colour), r), 0, Qt::AlignTop);
            auto* looks = TextStyles::body(r);
            auto* means = TextStyles::body(r);
            h->addWidget(looks, 1, Qt::AlignTop);
            h->addWidget(means, 1, Qt::AlignTop);
            legend_.emplace_back(looks, means);
            v->addWidget(r);
        }
        ScreenLayout::addWide(card->contentLayout(), box);
    };
    legendRows(lights, AboutModel::lights());
    ll->addSpacing(6);
    lightsNote_ = TextStyles::muted(lights);
    ll->addWidget(lightsNote_);
    ll->addSpacing(14);
    keyTitle_ = TextStyles::h1(lights);
    ll->addWidget(keyTitle_);
    ll->addSpacing(8);
    legendRows(lights, AboutModel::keys());
    column->addWidget(lights);

    column->addSpacing(12 - Card::spaceBelow);
    auto* supportCard = ScreenLayout::notedCard(content, &supportTitle_, &supportText_, 4, 10);
    auto* sl = supportCard->contentLayout();
    QHBoxLayout* b = nullptr;
    auto* buttons = ScreenLayout::cardRow(supportCard, 8, &b);
    save_ = new KelButton(
        {}, false, true, 160, [this] { saveLog(); }, buttons);
    logButton_ = new SmallButton(
        {}, true, [this] { toggleLog(); }, buttons);
    reveal_ = new SmallButton(
        {}, true, [this] { revealToday(); }, buttons);
    b->addWidget(save_, 0, Qt::AlignVCenter);
    b->addWidget(logButton_, 0, Qt::AlignVCenter);
    b->addWidget(reveal_, 0, Qt::AlignVCenter);
    b->addStretch(1);
    noteLine_ = TextStyles::styled(supportCard, 12.5, QFont::Normal, Kel::bad());
    noteLine_->setObjectName("note");
    // The gap is a widget, not layout spacing, so that refresh() can hide it with the note; hidden
    // widgets take no room.
    noteGap_ = new QWidget(supportCard);
    noteGap_->setFixedHeight(6);
    sl->addWidget(noteGap_);
    sl->addWidget(noteLine_);
    logFrame_ = new QWidget(supportCard);
    logFrame_->setObjectName("logFrame");
    auto* lf = new QVBoxLayout(logFrame_);
    lf->setContentsMargins(0, 10, 0, 0);
    // The 10 is the layout's top margin, which leaves the log view its full 280.
    logFrame_->setFixedHeight(logHeight + 10);
    logFrame_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    sl->addWidget(logFrame_);
    column->addWidget(supportCard);

    column->addSpacing(16 - Card::spaceBelow);
    auto* company = TextStyles::muted(content);
    company->setText(AboutModel::company);
    column->addWidget(company);
    column->addSpacing(4);
    copyright_ = TextStyles::muted(content);
    column->addWidget(copyright_);
    column->addStretch(1);
}

// May run any number of times: it derives the display from the current state and creates or
// deletes nothing but the log view.
void AboutScreen::refresh() {
    title_->setText(q(AboutModel::title(options_.version)));
    UpdateFacts facts;
    // A screen with no `facts` hook shows the line for a build without updates, not that of the
    // `idle` phase a fresh UpdateFacts holds.
    facts.phase = UpdatePhase::devBuild;
    if (options_.updater.facts)
        facts = options_.updater.facts();
    const auto line = AboutModel::updateLine(facts);
    updateText_->setText(q(line.text));
    static_cast<Dot*>(dot_)->setColour(Kel::colorFromHex(line.colour));
    installNow_->setText(q(L10n::t("about.upd.install")));
    // The new text can change the size hint, so the layout has to be told to ask again.
    installNow_->updateGeometry();
    installNow_->setVisible(line.install);

    product_->setText(q(L10n::t("about.product")));
    support_->setText(q(L10n::t("about.support")));
    warranty_->setText(q(L10n::t("about.warranty")));
    lightsTitle_->setText(q(L10n::t("about.lights")));
    lightsNote_->setText(q(L10n::t("about.lights.note")));
    keyTitle_->setText(q(L10n::t("about.key")));
    auto rows = AboutModel::lights();
    for (const auto& k : AboutModel::keys())
        rows.push_back(k);
    // Same order as build() filled `legend_`: nine lights, then the keys, so index 9 is
    // "key.hold3." and its labels show the texts of "key.hold3.p" and "key.hold3.m". Both places
    // read the same lists, so a new entry needs no change here.
    for (std::size_t i = 0; i < rows.size() && i < legend_.size(); ++i) {
        legend_[i].first->setText(q(L10n::t(rows[i].stem + "p")));
        legend_[i].second->setText(q(L10n::t(rows[i].stem + "m")));
    }
    supportTitle_->setText(q(L10n::t("about.support.title")));
    supportText_->setText(q(L10n::t("about.support.text")));
    save_->setText(q(L10n::t("about.log.save")));
    logButton_->setText(q(L10n::t(logShown_ ? "about.log.hide" : "about.log.show")));
    reveal_->setText(q(L10n::t("log.openfolder")));
    for (QWidget* button :
         {static_cast<QWidget*>(save_), static_cast<QWidget*>(logButton_), static_cast<QWidget*>(reveal_)})
        button->updateGeometry();
    noteLine_->setVisible(note_.has_value());
    noteGap_->setVisible(note_.has_value());
    if (note_) {
        noteLine_->setText(q(note_->text));
        TextStyles::setColour(noteLine_, note_->ok ? Kel::colorFromHex(AboutModel::savedGreen) : Kel::bad());
    }
    copyright_->setText(q(L10n::t("about.copyright")));

    logFrame_->setVisible(logShown_);
    // The view is made on the first showing and again after each hiding: `log_` is a QPointer,
    // which turns null when its widget is deleted below.
    if (logShown_ && !log_) {
        log_ = options_.logView ? options_.logView(logFrame_) : new QWidget(logFrame_);
        log_->setObjectName("logView");
        logFrame_->layout()->addWidget(log_);
    } else if (!logShown_ && log_) {
        delete log_.data(); // a hidden log stops listening
    }
}

void AboutScreen::toggleLog() {
    logShown_ = !logShown_;
    refresh();
}

void AboutScreen::revealToday() {
    // The clock is read at the click, so after midnight this shows the new day's file.
    Reveal::show(driver_.log().fileFor(Clock::current()->wallMs()), options_.reveal);
}

// Collects what the job needs on the main actor, packs it on a task, then posts the outcome back.
// The task gets copies, so it never reads `driver_` or `options_`.
void AboutScreen::saveLog() {
    const std::int64_t now = Clock::current()->wallMs();
    SupportArchive::Facts facts;
    facts.version = options_.version;
    facts.os = options_.os.empty() ? SupportArchive::osName() : options_.os;
    facts.printerSerial = driver_.settings().printerSerial();
    facts.board = driver_.board();
    facts.usbConnected = driver_.usb().connected;
    fs::path desktop = options_.desktop;
    if (desktop.empty())
        desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
    const fs::path home = options_.home.empty() ? fs::path(QDir::homePath().toStdString()) : options_.home;
    const fs::path temp = options_.temp.empty() ? SupportArchive::privateTemp() : options_.temp;
    const auto job = SupportArchive::prepare(driver_.log().folder(), desktop, home, temp, facts, now);
    std::weak_ptr<bool> alive = alive_;
    // `this` travels with the task but is used only inside the post, after the check. The screen
    // lives on the main actor too, so it can't vanish between the check and the last use.
    driver_.spawn([job, zip = options_.zip, alive, this] {
        auto result = std::make_shared<PrinterSetup::Result>(SupportArchive::pack(job, zip));
        MainActor::tryPost([job, result, alive, this] {
            if (!alive.lock())
                return; // the screen went: its note with it
            note_ = SupportArchive::note(job, *result);
            ++savesDone_;
            refresh();
            // Only a good archive is revealed; after a failure the note alone tells the user.
            if (note_->ok)
                Reveal::show(job.archive, options_.reveal);
        });
    });
}

} // namespace vantrel
