// The tray icon and its menu: Open, Print a file…, the test sheet over Wi-Fi and over USB, and
// Quit. The titles are looked up each time the menu opens, so a change of language shows at the
// next opening. "Print a file…" acts only while the app can pick files.
#pragma once

#include "Shell/TrayLook.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

namespace vantrel {

class TrayMenu {
public:
    struct Actions {
        std::function<void()> open;
        std::function<void()> printFile;
        std::function<bool()> canPrintFile;
        std::function<void()> testWifi;
        std::function<void()> testUsb;
        std::function<void()> quit;
    };

    explicit TrayMenu(Actions actions);
    ~TrayMenu();

    void show(const TrayLook& look);
    // The titles in the current language and the enabled entries (run as the menu opens).
    void retitle();

    QMenu& menu() { return menu_; }
    QSystemTrayIcon& icon() { return icon_; }
    const TrayLook& look() const { return look_; }

    // The tooltip as Qt shows it: plain text stays plain even where it looks like markup.
    static QString tooltipText(const std::string& text);

private:
    Actions actions_;
    QMenu menu_;
    QSystemTrayIcon icon_;
    TrayLook look_;
    bool shown_ = false;
};

} // namespace vantrel
