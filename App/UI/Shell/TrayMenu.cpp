/*
 * Builds the tray menu once and afterwards only updates it: the entries are made without titles,
 * and retitle fills them in by position. So the order of entries in the constructor, the order of
 * titleKeys and the index of the file entry in retitle must agree. show takes each new look and
 * passes on to the icon just what changed.
 */
#include "Shell/TrayMenu.h"

#include "Kit/Kel.h"
#include "Kit/LanguageDirection.h"
#include "Shell/TrayIconArt.h"
#include "Text/L10n.h"

#include <QTextDocument>
#include <array>

namespace vantrel {

namespace {

// The entries' keys, in menu order; empty for the separator.
constexpr std::array<const char*, 6> titleKeys = {
    "tray.open", "tray.printfile", "tray.testpage.wifi", "tray.testpage.usb", "", "tray.exit"};

} // namespace

TrayMenu::TrayMenu(Actions actions) : actions_(std::move(actions)) {
    const auto entry = [this](const std::function<void()>& action) {
        QAction* item = menu_.addAction(QString());
        QObject::connect(item, &QAction::triggered, item, [action] {
            if (action)
                action();
        });
    };
    entry(actions_.open);
    // Asked again at the click, since the entry's enabled state dates from the last retitle.
    entry([this] {
        if (!actions_.canPrintFile || actions_.canPrintFile())
            actions_.printFile();
    });
    entry(actions_.testWifi);
    entry(actions_.testUsb);
    menu_.addSeparator();
    entry(actions_.quit);
    QObject::connect(&menu_, &QMenu::aboutToShow, &menu_, [this] { retitle(); });
    retitle();
    // The icon does not own the menu; menu_ is declared before icon_ and so outlives it.
    icon_.setContextMenu(&menu_);
    // A click on the icon opens the same menu.
    QObject::connect(&icon_, &QSystemTrayIcon::activated, &menu_,
                     [this](QSystemTrayIcon::ActivationReason why) {
                         if (why == QSystemTrayIcon::Trigger)
                             menu_.popup(QCursor::pos());
                     });
}

TrayMenu::~TrayMenu() {
    icon_.hide();
}

void TrayMenu::retitle() {
    const auto entries = menu_.actions();
    for (int i = 0; i < entries.size() && i < static_cast<int>(titleKeys.size()); ++i) {
        if (titleKeys[i][0] != '\0')
            entries[i]->setText(QString::fromStdString(L10n::t(titleKeys[i])));
    }
    if (entries.size() > 1)
        entries[1]->setEnabled(!actions_.canPrintFile || actions_.canPrintFile());
    menu_.setLayoutDirection(LanguageDirection::current());
}

QString TrayMenu::tooltipText(const std::string& text) {
    const QString plain = QString::fromStdString(text);
    // Only text that looks like markup is converted, with its special characters escaped, so a job
    // name holding a tag is shown letter by letter.
    return Qt::mightBeRichText(plain) ? Qt::convertFromPlainText(plain, Qt::WhiteSpaceNormal) : plain;
}

void TrayMenu::show(const TrayLook& look) {
    // The first look may equal the default one, so shown_ is checked too; otherwise the icon would
    // not appear.
    if (shown_ && look == look_)
        return;
    if (!shown_ || look.dot != look_.dot || look.bell != look_.bell)
        icon_.setIcon(TrayIconArt::icon(Kel::colorFromHex(trayDotColor(look.dot)), look.bell));
    if (!shown_ || look.tooltip != look_.tooltip)
        icon_.setToolTip(tooltipText(look.tooltip));
    look_ = look;
    if (!shown_) {
        icon_.show();
        shown_ = true;
    }
}

} // namespace vantrel
